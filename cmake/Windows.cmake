# What a Windows build (MinGW-w64, see mingw-w64-x86_64.cmake) has and lacks.
# The store, the C interface's DLL, the kvx tool and their tests are built;
# Qt and the Python module are not found for this target here, so the
# navigator bar, the programs and the module are left out.
if(KVX_BUILD_GUI)
  message(STATUS "Windows build: the navigator bar and the programs are left out (no Qt 6 for Windows here)")
  set(KVX_BUILD_GUI OFF)
endif()
if(KVX_BUILD_DESIGNER_PLUGIN)
  set(KVX_BUILD_DESIGNER_PLUGIN OFF)
endif()
if(KVX_BUILD_PYTHON)
  message(STATUS "Windows build: the Python module is left out (no Python for Windows to build it against here)")
  set(KVX_BUILD_PYTHON OFF)
endif()
if(KVX_SANITIZE OR KVX_FUZZ)
  message(FATAL_ERROR "The sanitizers and the fuzzer are not built for Windows: build them on Linux")
endif()

# Every program and DLL in one folder, where Windows looks for a program's
# DLLs; the compiler's own runtime is linked in, so they need no others.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
add_link_options(-static -static-libgcc -static-libstdc++)
# The W calls and no <windows.h> min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)

# GoogleTest from the sources Debian ships with libgtest-dev, built for
# Windows here, as GTest::gtest and GTest::gtest_main.
if(KVX_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(kvx_gtest_source /usr/src/googletest)
  if(NOT EXISTS ${kvx_gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "The Windows tests need GoogleTest's sources in ${kvx_gtest_source} (Debian: libgtest-dev)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${kvx_gtest_source} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# nlohmann's JSON library is headers only: Debian's copy serves every target.
# Only its folder is put on the include path, not the rest of /usr/include.
if(NOT TARGET nlohmann_json::nlohmann_json)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "The kvx tool needs nlohmann's JSON library (Debian: nlohmann-json3-dev)")
  endif()
  set(kvx_json_include ${PROJECT_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${kvx_json_include})
  file(CREATE_LINK /usr/include/nlohmann ${kvx_json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${kvx_json_include})
  set(nlohmann_json_FOUND TRUE)
endif()

# SQLite for the kvx tool: Debian has none built for Windows, so the tool
# compiles SQLite's amalgamation, made from Debian's source package by
# cmake/sqlite-for-windows (scripts/test does), into itself.  Without it the
# tool's SQLite commands say that this build has none.
set(KVX_SQLITE_AMALGAMATION "" CACHE PATH "A folder with SQLite's sqlite3.c and sqlite3.h (cmake/sqlite-for-windows makes one)")
if(KVX_SQLITE_AMALGAMATION AND NOT TARGET SQLite::SQLite3)
  if(NOT EXISTS ${KVX_SQLITE_AMALGAMATION}/sqlite3.c OR NOT EXISTS ${KVX_SQLITE_AMALGAMATION}/sqlite3.h)
    message(FATAL_ERROR "KVX_SQLITE_AMALGAMATION: ${KVX_SQLITE_AMALGAMATION} holds no sqlite3.c and sqlite3.h "
                        "(cmake/sqlite-for-windows ${KVX_SQLITE_AMALGAMATION} makes them)")
  endif()
  add_library(kvx_sqlite3 STATIC ${KVX_SQLITE_AMALGAMATION}/sqlite3.c)
  target_include_directories(kvx_sqlite3 SYSTEM PUBLIC ${KVX_SQLITE_AMALGAMATION})
  # As Debian builds it, less what a program of its own has no use for.
  target_compile_definitions(kvx_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
  target_compile_options(kvx_sqlite3 PRIVATE -w)
  set_target_properties(kvx_sqlite3 PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  add_library(SQLite::SQLite3 ALIAS kvx_sqlite3)
  file(STRINGS ${KVX_SQLITE_AMALGAMATION}/sqlite3.h kvx_sqlite_version REGEX "^#define SQLITE_VERSION ")
  message(STATUS "Windows build: the kvx tool has SQLite from ${KVX_SQLITE_AMALGAMATION} (${kvx_sqlite_version})")
endif()

# Before ctest starts the tests, one Wine program brings the Wine server of
# the build's prefix up (and makes the prefix, the first time): programs that
# start together with no server running each start one, and one of them may
# fail without a word.
if(KVX_BUILD_TESTS AND KVX_BUILD_PROGRAMS AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " kvx_emulator)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CTestCustom.cmake
       CONTENT "set(CTEST_CUSTOM_PRE_TEST \"${kvx_emulator} $<TARGET_FILE:kvx_tool> --version\")\n")
endif()
