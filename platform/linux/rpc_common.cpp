// Parts of the local RPC run time shared by client and server.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/rpc_transport.h"

namespace qlx::platform {

namespace rpc_internal {

namespace {

// A folder only we can reach: ours, a real directory, no access for others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes the folder with mode 0700 when asked; an existing one (EEXIST) is accepted only if the
// check below finds it private.
bool MakePrivateFolder(const std::string& path, bool create) {
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(path);
}

}  // namespace

// The folder named in kRpcFolderVariable is used when absolute; otherwise qlx-rpc under a private
// XDG_RUNTIME_DIR, else a per-user folder in /tmp; true only when it ends up private.
bool EndpointFolder(bool create, std::string& folder) {
  const char* chosen = std::getenv(kRpcFolderVariable);
  if (chosen != nullptr && chosen[0] == '/') {
    folder = chosen;
    return MakePrivateFolder(folder, create);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    folder = std::string(runtime) + "/qlx-rpc";
  } else {
    folder = "/tmp/qlx-rpc-" + std::to_string(geteuid());
  }
  return MakePrivateFolder(folder, create);
}

bool EndpointSocketPath(const std::string& folder, const std::string& name, std::string& path) {
  path = folder + "/" + name;
  // The lock file adds five characters: with Linux's 108-byte sun_path, paths up to 102 bytes
  // pass, leaving room for ".lock" and the final zero.
  return path.size() < sizeof(sockaddr_un::sun_path) - 5;  // room for ".lock" too
}

std::string LockPathOf(const std::string& socketPath) { return socketPath + ".lock"; }

int SendMessage(int fd, const WireHeader& header, const uint8_t* body, size_t size, bool dontWait) {
  iovec parts[2] = {{const_cast<WireHeader*>(&header), sizeof header},
                    {const_cast<uint8_t*>(body), size}};
  msghdr message{};
  message.msg_iov = parts;
  // An empty body sends the header alone.
  message.msg_iovlen = size == 0 ? 1 : 2;
  // Returns 0 once sent, else the errno; only EINTR is retried, and EAGAIN reaches callers when
  // dontWait is set.
  for (;;) {
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
    if (sent >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace rpc_internal
}  // namespace qlx::platform
