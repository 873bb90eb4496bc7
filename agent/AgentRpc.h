#pragma once
// The agent RPC interface: the one definition of the 41 procedures between
// the proxy (client) and Kestrane.exe (server). The client stubs
// (qlx_agent_client), the server dispatch (qlx_agent_server) and the agent's
// handlers (agent/AgentHandlers.cpp) are generated from AGENT_RPC_PROCEDURES;
// nothing about a procedure is written anywhere else.
//
// Every function below takes the binding first. In the proxy it is the client
// stub: it marshals, calls the agent and unmarshals, and throws
// qlx::platform::RpcException on a run-time failure (no listener, agent ended
// during the call, a fault such as a count outside 0..10). In Kestrane.exe the
// same name is the handler that the dispatch calls (binding ignored).
//
// The proxy's sequence for every forwarded call ("probe, then call"):
//   RpcComposeStringBinding(u"ncalrpc", u"PTRobotRpc<pid>", &text);
//   RpcBindingFromString(text, &binding);
//   RPC_Probe(binding) until it does not throw (its result is always 0);
//   result = RPC_PTRobot_<Function>(binding, ...);
//   RpcFreeBinding(&binding); RpcFreeString(&text);
#include <cstdint>

#include "platform/rpc.h"
#include "vendor/PTRobotApi.h"

namespace qlx::agent {

// Interface identity: 9197a5f5-133e-4c72-a020-ff8f1be93ca3, version 2.0.
constexpr qlx::platform::RpcInterfaceId kAgentInterfaceId = {
    {0xf5, 0xa5, 0x97, 0x91, 0x3e, 0x13, 0x72, 0x4c, 0xa0, 0x20, 0xff, 0x8f, 0x1b, 0xe9, 0x3c,
     0xa3},
    2,
    0};

constexpr uint32_t kAgentProcedureCount = 41;

// Range of the robot and drive counts, checked in both directions.
constexpr int32_t kAgentMaxCount = 10;
// Capacity of the serial of procedure 40, in code units.
constexpr int32_t kAgentSerialCapacity = qlx::vendor::kSerialMaxUnits;
// Largest out-text capacity a caller may ask for, in code units.
constexpr int32_t kAgentMaxOutText = 32768;

// Parameter kinds. `Type` is the C++ parameter type of the stubs and handlers.
struct InInt {  // [in] int32 by value
  using Type = int32_t;
};
struct InText {  // [in, unique, string] UTF-16; null travels as null
  using Type = const char16_t*;
};
template <int SizeParam>
struct OutTextSizedBy {  // [out, string] buffer of as many units as parameter SizeParam
  using Type = char16_t*;
};
template <int Capacity>
struct OutTextFixed {  // [out, string] buffer of a constant capacity
  using Type = char16_t*;
};
template <typename Record>
struct InRecord {  // [in] fixed record
  using Type = const Record*;
};
template <typename Record>
struct OutRecord {  // [out] fixed record
  using Type = Record*;
};
struct OutInt {  // [out] int32
  using Type = int32_t*;
};
template <int CountParam>
struct OutCountedArray {  // [out] int32 array of as many elements as parameter CountParam
  using Type = int32_t*;
};
struct InOutCount {  // [in, out] int32 count, range 0..kAgentMaxCount
  using Type = int32_t*;
};

}  // namespace qlx::agent

// X(number, name, labels, parameters) for every procedure:
//   name        the vendor function that the procedure forwards to
//               (vendor/PTRobotApi.h); the client stub and the agent's
//               handler are named RPC_<name>. Procedure 0 is the probe, which
//               the agent answers itself.
//   labels      the agent's log record of a call: one label per parameter in
//               order, as a sequence (Label); parameters past the last label
//               are not logged.
//   parameters  a sequence of (kind, name) pairs, 0-based parameter indices
//               not counting the binding.
#define AGENT_RPC_PROCEDURES(X)                                                                   \
  X(0, Probe, , )                                                                                 \
  X(1, PTRobot_Initialize, , )                                                                    \
  X(2, PTRobot_Destroy, , )                                                                       \
  X(3, PTRobot_SetupDebugging, (DbgFile)(DbgLvl)(TraceFile),                                      \
    (InText, DbgFile)(InInt, DbgLvl)(InText, TraceFile))                                          \
  X(4, PTRobot_EnumRobots, (hRobots)(NumRobots),                                                  \
    (OutCountedArray<1>, hRobots)(InOutCount, NumRobots))                                         \
  X(5, PTRobot_EnumDrives, (Robot)(hDrives)(NumDrives),                                           \
    (InInt, Robot)(OutCountedArray<2>, hDrives)(InOutCount, NumDrives))                           \
  X(6, PTRobot_SetRoboticDrive, (Robot)(Drive)(ColIndex)(RowIndex),                               \
    (InInt, Robot)(InInt, Drive)(InInt, ColIndex)(InInt, RowIndex))                               \
  X(7, PTRobot_SetRobotOptions, (Robot)(RobotOptions), (InInt, Robot)(InInt, RobotOptions))       \
  X(8, PTRobot_GetRobotOptions, (Robot)(RobotOptions), (InInt, Robot)(OutInt, RobotOptions))      \
  X(9, PTRobot_GetDriveInfo, (Robot)(DrvInfo), (InInt, Robot)(OutRecord<DrvInfo>, pDrvInfo))      \
  X(10, PTRobot_GetDriveInfo2, (Robot)(DrvInfo2), (InInt, Robot)(OutRecord<DrvInfo2>, pDrvInfo2)) \
  X(11, PTRobot_GetRobotInfo, (Robot)(RobotInfo),                                                 \
    (InInt, Robot)(OutRecord<RobotInfo>, pRobotInfo))                                             \
  X(12, PTRobot_GetRobotInfo2, (Robot)(RobotInfo2),                                               \
    (InInt, Robot)(OutRecord<RobotInfo2>, pRobotInfo2))                                           \
  X(13, PTRobot_GetRobotStatus, (Robot)(RobotStatus),                                             \
    (InInt, Robot)(OutRecord<RobotStatus>, pRobotStatus))                                         \
  X(14, PTRobot_GetRobotStatus2, (Robot)(RobotStatus2),                                           \
    (InInt, Robot)(OutRecord<RobotStatus2>, pRobotStatus2))                                       \
  X(15, PTRobot_GetManufactureInfo, (Robot)(ManufactureInfo),                                     \
    (InInt, Robot)(OutRecord<ManufactureInfo>, pManufactureInfo))                                 \
  X(16, PTRobot_LoadDrive, (Robot)(Drive)(FromLocation)(ClearDrive),                              \
    (InInt, Robot)(InInt, Drive)(InInt, FromLocation)(InInt, ClearDrive))                         \
  X(17, PTRobot_LoadPrinter, (Robot)(FromLocation), (InInt, Robot)(InInt, FromLocation))          \
  X(18, PTRobot_LoadPrinterFromDrive, (Robot)(Drive), (InInt, Robot)(InInt, Drive))               \
  X(19, PTRobot_UnLoadDrive, (Robot)(Drive)(ToLocation),                                          \
    (InInt, Robot)(InInt, Drive)(InInt, ToLocation))                                              \
  X(20, PTRobot_UnLoadPrinter, (Robot)(ToLocation), (InInt, Robot)(InInt, ToLocation))            \
  X(21, PTRobot_MoveDiscBetweenLocations, (Robot)(FromLocation)(ToLocation),                      \
    (InInt, Robot)(InInt, FromLocation)(InInt, ToLocation))                                       \
  X(22, PTRobot_SetPrintCopies, (Robot)(Copies), (InInt, Robot)(InInt, Copies))                   \
  X(23, PTRobot_PrintFile, (Robot)(File)(PrintIndex),                                             \
    (InInt, Robot)(InText, File)(InInt, PrintIndex))                                              \
  X(24, PTRobot_PrintFileWithMerge2, (Robot)(File)(ClearMergeList),                               \
    (InInt, Robot)(InText, File)(InInt, ClearMergeList))                                          \
  X(25, PTRobot_PrintFileWithMergeFile, (Robot)(File)(MergeFile),                                 \
    (InInt, Robot)(InText, File)(InText, MergeFile))                                              \
  X(26, PTRobot_AddMergeFields, (Robot)(Field), (InInt, Robot)(InText, Field))                    \
  X(27, PTRobot_ClearMergeList, (Robot), (InInt, Robot))                                          \
  X(28, PTRobot_GetSureThingPreview, (SureThingFile)(OutputFile)(Resolution),                     \
    (InText, SureThingFile)(InText, OutputFile)(InInt, Resolution))                               \
  X(29, PTRobot_SetPrinterSettings, (Robot)(PrinterSettings),                                     \
    (InInt, Robot)(InRecord<PrinterSettings>, pPrinterSettings))                                  \
  X(30, PTRobot_GetPrinterSettings, (Robot)(PrinterSettings),                                     \
    (InInt, Robot)(OutRecord<PrinterSettings>, pPrinterSettings))                                 \
  X(31, PTRobot_SetPrinterSettings2, (Robot)(PrinterSettings2),                                   \
    (InInt, Robot)(InRecord<PrinterSettings2>, pPrinterSettings2))                                \
  X(32, PTRobot_GetPrinterSettings2, (Robot)(PrinterSettings2),                                   \
    (InInt, Robot)(OutRecord<PrinterSettings2>, pPrinterSettings2))                               \
  X(33, PTRobot_KillSystemError, (Robot)(ResetPrinter), (InInt, Robot)(InInt, ResetPrinter))      \
  X(34, PTRobot_SystemAction, (Robot)(Action), (InInt, Robot)(InInt, Action))                     \
  X(35, PTRobot_OpenCloseDrive, (Robot)(Open), (InInt, Robot)(InInt, Open))                       \
  X(36, PTRobot_GetErrorString, (Robot)(ErrorNum)(ErrorString)(MaxLength)(Languag),               \
    (InInt, Robot)(InInt, ErrorNum)(OutTextSizedBy<3>, ErrorString)(InInt, MaxLength)(InInt,      \
                                                                                      Language))  \
  X(37, PTRobot_GetMediaInfo, (Robot)(DiscInfo), (InInt, Robot)(OutRecord<DiscInfo>, pDiscInfo))  \
  X(38, PTRobot_SetApplicationID, (AppID), (InInt, AppID))                                        \
  X(39, PTRobot_SetRoboticDriveWithoutEnum, (Robot)(Drive)(Serial)(ColIndex)(RowIndex),           \
    (InInt, Robot)(InInt, Drive)(InText, Serial)(InInt, ColIndex)(InInt, RowIndex)(InInt, Flag))  \
  X(40, PTRobot_GetDriveSerialFromFlash, (Robot)(ColIndex)(RowIndex)(Serial),                     \
    (InInt, Robot)(InInt, ColIndex)(InInt, RowIndex)(                                             \
        OutTextFixed<qlx::agent::kAgentSerialCapacity>, Serial))

// Sequence helpers: apply M to each (kind, name) pair of a parameter sequence.
// Every expansion begins with a comma, so it follows the binding parameter.
#define AGENT_RPC_SEQ_END(...) AGENT_RPC_SEQ_END_(__VA_ARGS__)
#define AGENT_RPC_SEQ_END_(...) __VA_ARGS__##_END
#define AGENT_RPC_DECL_A(kind, name) , qlx::agent::kind::Type name AGENT_RPC_DECL_B
#define AGENT_RPC_DECL_B(kind, name) , qlx::agent::kind::Type name AGENT_RPC_DECL_A
#define AGENT_RPC_DECL_A_END
#define AGENT_RPC_DECL_B_END
#define AGENT_RPC_NAME_A(kind, name) , name AGENT_RPC_NAME_B
#define AGENT_RPC_NAME_B(kind, name) , name AGENT_RPC_NAME_A
#define AGENT_RPC_NAME_A_END
#define AGENT_RPC_NAME_B_END
#define AGENT_RPC_KIND_A(kind, name) , qlx::agent::kind AGENT_RPC_KIND_B
#define AGENT_RPC_KIND_B(kind, name) , qlx::agent::kind AGENT_RPC_KIND_A
#define AGENT_RPC_KIND_A_END
#define AGENT_RPC_KIND_B_END
#define AGENT_RPC_LABEL_A(label) #label, AGENT_RPC_LABEL_B
#define AGENT_RPC_LABEL_B(label) #label, AGENT_RPC_LABEL_A
#define AGENT_RPC_LABEL_A_END
#define AGENT_RPC_LABEL_B_END
// ", Type1 name1, Type2 name2 ..."
#define AGENT_RPC_PARAMETERS(seq) AGENT_RPC_SEQ_END(AGENT_RPC_DECL_A seq)
// ", name1, name2 ..."
#define AGENT_RPC_ARGUMENTS(seq) AGENT_RPC_SEQ_END(AGENT_RPC_NAME_A seq)
// ", Kind1, Kind2 ..."
#define AGENT_RPC_KINDS(seq) AGENT_RPC_SEQ_END(AGENT_RPC_KIND_A seq)
// "\"Label1\", \"Label2\", ..." (each followed by a comma)
#define AGENT_RPC_LABELS(seq) AGENT_RPC_SEQ_END(AGENT_RPC_LABEL_A seq)

// The 41 functions: client stubs in the proxy, handlers in the agent.
#define AGENT_RPC_DECLARE(Number, Name, Labels, Params) \
  int32_t RPC_##Name(qlx::platform::RpcBinding hBinding AGENT_RPC_PARAMETERS(Params));
AGENT_RPC_PROCEDURES(AGENT_RPC_DECLARE)
#undef AGENT_RPC_DECLARE
