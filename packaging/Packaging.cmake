# CPack: `cpack -G DEB` makes one Debian package, kvx, of everything installed.
set(CPACK_PACKAGE_NAME kvx)
set(CPACK_PACKAGE_VENDOR "The KVX developers")
set(CPACK_PACKAGE_CONTACT "The KVX developers <kvx@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyed store for desktop programs, with a tool and two demos")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
"KVX keeps items of up to 65535 bytes under unique keys of up to 255
characters, compared without regard to letter case, in a pair of files:
an append-only data file and an index that is read whole when a store is
opened.

This package holds the C++ library kvx and the Qt 6 navigator bar kvxnav
(headers, static libraries, CMake package and pkg-config files), the C
interface libkvx_c, the Python 3 module kvx, the command-line tool kvx, the
address book KVXDEMO1 and the animal browser KVXDEMO2.")
# The programs' shared libraries, as dpkg-shlibdeps finds them, and what they
# load at run time without linking it: Qt's SVG image plugin (the address
# book's glyphs are SVG).  The X11 platform plugin comes with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The shared C library libkvx_c: its shlibs file, and the trigger that runs
# ldconfig once after the package is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The Python module is built for one version of Debian's python3.
if(TARGET kvx_python)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${KVX_PYTHON_NEXT_MINOR})")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
# What a program built against the headers and libraries needs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++ (>= 4:12), cmake (>= 3.25), pkg-config, qt6-base-dev")
include(CPack)
