# Settings of every target of the project, set per target, and the linker
# flags that depend on the platform and the linker.

# The linker and the kind of binary it writes. A linker not recognised here
# stops the configuration: its flags would otherwise be guessed.
if(WIN32)
  set(QLX_BINARY_FORMAT PE)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QLX_BINARY_FORMAT ELF)
else()
  message(FATAL_ERROR "Unsupported system ${CMAKE_SYSTEM_NAME}: the build knows Linux and Windows")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_EXE_LINKER_FLAGS} -Wl,--version
  OUTPUT_VARIABLE qlx_linker_version ERROR_VARIABLE qlx_linker_version RESULT_VARIABLE qlx_linker_result)
# The driver may echo the linker's command line first: only the start of a
# line counts (a library such as -lmoldname must not pass for mold).
if(qlx_linker_version MATCHES "(^|\n)mold [0-9]")
  set(QLX_LINKER MOLD)
elseif(qlx_linker_version MATCHES "(^|\n)[A-Za-z ]*LLD [0-9]")
  set(QLX_LINKER LLD)
elseif(qlx_linker_version MATCHES "(^|\n)GNU gold")
  set(QLX_LINKER GOLD)
elseif(qlx_linker_version MATCHES "(^|\n)GNU ld")
  set(QLX_LINKER GNU)
else()
  message(FATAL_ERROR "Unknown linker of ${CMAKE_CXX_COMPILER}: ${qlx_linker_version}")
endif()
message(STATUS "Linker: ${QLX_LINKER}, writing ${QLX_BINARY_FORMAT} binaries")

# qlx_target_defaults(<target>): warnings as errors and the source root as
# include folder; with GCC, no unique symbols, so that unloading a library of
# ours really unloads it.
function(qlx_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  if(QLX_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# qlx_apply_target_defaults(<folder>): qlx_target_defaults for every target
# the folder and the folders below it define, so that no target goes without.
function(qlx_apply_target_defaults folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      qlx_target_defaults(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    qlx_apply_target_defaults(${below})
  endforeach()
endfunction()

# qlx_exports(<target> <map file>): only the names the map file lists leave
# the library. ELF linkers take it as a version script; on Windows a library
# exports only what its sources mark for export, so the map is not needed.
function(qlx_exports target map)
  if(QLX_BINARY_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# qlx_no_undefined(<target>): a library with a name it does not define fails to
# link instead of failing to load. Windows libraries are always linked so.
function(qlx_no_undefined target)
  if(QLX_BINARY_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# qlx_soname(<target> <file name>): the name by which programs linked against
# the library look for it (on Windows always its file name).
function(qlx_soname target file)
  if(QLX_BINARY_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE "LINKER:-soname,${file}")
  endif()
endfunction()

# qlx_own_folder_first(<target>): the program's own folder is searched for its
# libraries before LD_LIBRARY_PATH, as Windows searches it first: an old-style
# run path (DT_RPATH) comes before LD_LIBRARY_PATH, a new-style one after it.
function(qlx_own_folder_first target)
  if(QLX_BINARY_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE "LINKER:--disable-new-dtags")
  endif()
endfunction()
