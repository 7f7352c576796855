# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(DEP_DRM REQUIRED IMPORTED_TARGET libdrm)
pkg_check_modules(DEP_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(DEP_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(DEP_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(DEP_SDL2 REQUIRED IMPORTED_TARGET sdl2 SDL2_image SDL2_ttf)
pkg_check_modules(DEP_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libavdevice libswscale)
pkg_check_modules(DEP_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# The libjpeg interface of the same library: the picture loader's scan limit needs its progress hook.
pkg_check_modules(DEP_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(DEP_USB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(DEP_UVC IMPORTED_TARGET libuvc)
find_library(DEP_INIPARSER_LIB iniparser REQUIRED)
find_path(DEP_INIPARSER_INC iniparser.h PATH_SUFFIXES iniparser REQUIRED)
find_library(DEP_YUV_LIB yuv REQUIRED)

# Every external library the system links, in one place.
add_library(vr_deps INTERFACE)
target_include_directories(vr_deps INTERFACE ${DEP_INIPARSER_INC})
target_link_libraries(vr_deps INTERFACE
  PkgConfig::DEP_DRM PkgConfig::DEP_FREETYPE PkgConfig::DEP_PNG PkgConfig::DEP_CAIRO
  PkgConfig::DEP_SDL2 PkgConfig::DEP_AV PkgConfig::DEP_TURBOJPEG PkgConfig::DEP_JPEG PkgConfig::DEP_USB
  ${DEP_INIPARSER_LIB} ${DEP_YUV_LIB} Threads::Threads ${CMAKE_DL_LIBS})
if(DEP_UVC_FOUND)
  target_link_libraries(vr_deps INTERFACE PkgConfig::DEP_UVC)
endif()

# Include roots: system code is included as "tool/m_thread.h", "sensor/jl_uart.h", ...;
# host stand-ins offer vendor-style headers from host/include.
add_library(vr_includes INTERFACE)
target_include_directories(vr_includes INTERFACE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host/include ${CMAKE_SOURCE_DIR}/host/lib ${CMAKE_SOURCE_DIR}/lvgl)

set_property(GLOBAL PROPERTY VR_LIBS "")

# vr_library(NAME DIR): a static library of every .c/.cpp below DIR. Files named
# *_device.* are the device back ends and only build for the device; *_host.* only for the host.
function(vr_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(VR_TARGET STREQUAL "host")
    list(FILTER srcs EXCLUDE REGEX "_device\\.(c|cpp)$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_host\\.(c|cpp)$")
  endif()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC vr_includes vr_deps)
  set_property(GLOBAL APPEND PROPERTY VR_LIBS ${name})
endfunction()

# The LVGL subset and the host layers draw, compose and convert every pixel of every frame: in
# the Debug test tree they are still optimised, or the simulated video alone keeps a core busy
# for each running vr_app.
function(vr_optimised name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O2>)
endfunction()

# Links a program or test against the given libraries; static libraries may call
# each other, so they are linked as one group.
function(vr_link target)
  target_link_libraries(${target} PRIVATE vr_includes vr_deps "$<LINK_GROUP:RESCAN,${ARGN}>")
endfunction()

# The tests run the simulated infrared core at 10 frames a second (VR_CORE_FPS; the device sends
# 50): most of them look at what the screens, files and peers show, not at the picture's timing,
# and every vr_app they start then draws, codes and shows a fifth of the pictures. A case that
# looks at the picture's timing or rate keeps the device's rate: it unsets VR_CORE_FPS for what it
# starts, or its CTest test names VR_CORE_FPS in its own environment; so do the programs below,
# which run the media layer in their own process and take its frames as they come (the pipeline's
# and the capture's cases, the screen suites over a core simulator). vr_test_core_rate() gives
# every other test of the folder the tests' rate, once the folder's tests are all there.
set(VR_TEST_CORE_FPS 10)
set(VR_TESTS_AT_DEVICE_RATE test_pipeline test_pipeline_media test_capture test_main_view test_div_screen
    test_settings)
function(vr_test_core_rate)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} ENVIRONMENT env)
    get_test_property(${t} ENVIRONMENT_MODIFICATION mod)
    if(NOT "${env};${mod}" MATCHES "VR_CORE_FPS")
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION "VR_CORE_FPS=set:${VR_TEST_CORE_FPS}")
    endif()
  endforeach()
endfunction()
function(vr_test_core_rate_at_end)
  get_property(asked DIRECTORY PROPERTY VR_TEST_CORE_RATE_ASKED)
  if(NOT asked)
    set_property(DIRECTORY PROPERTY VR_TEST_CORE_RATE_ASKED ON)
    cmake_language(DEFER CALL vr_test_core_rate)
  endif()
endfunction()

# vr_test(NAME [ONE_PROCESS] SOURCES ... LIBS ...): a GoogleTest program registered with CTest,
# one test per case. ONE_PROCESS: the program is one test that runs all its cases in one process;
# for suites whose cases share an environment made once (a screen, a core simulator) that costs
# more than the cases themselves, and for programs whose cases need no process of their own, where
# starting and ending the sanitized program, with the set-ups of all its files, took longer than
# most of its cases. Its output names the case that failed.
function(vr_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "" "SOURCES;LIBS" ${ARGN})
  vr_test_core_rate_at_end()
  # A test program's own files compile as one unit: GoogleTest's headers and instantiations
  # once, not once a file. Files from outside tests/ (a tool's sources) compile on their own.
  # The unit names its files relative to itself, so that it reads the same in every clone and
  # another clone's compiler cache serves it; the compiler's dependency list rebuilds it when
  # one of them changes.
  set(unit "/* ${name}: its files from tests/ as one unit */\n")
  set(rest)
  foreach(src ${T_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    if(abs MATCHES "^${CMAKE_SOURCE_DIR}/tests/.*\\.cpp$")
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_BINARY_DIR} ${abs})
      string(APPEND unit "#include \"${rel}\"\n")
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_unit.cpp CONTENT "${unit}")
  # The unit is the test's own code: the program's target compiles it with the flags every host
  # tree shares (VR_TEST_CODE_FLAGS in CMakeLists.txt), without the tree's sanitizers. A tool's
  # sources compiled into the program are system code: they compile beside it as any library
  # of the tree does, with every check of the tree.
  add_executable(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}_unit.cpp)
  set_property(TARGET ${name} PROPERTY VR_TEST_CODE ON)
  # In one unit GCC takes each file for a header and would warn for every fixture in an
  # anonymous namespace (clang has no such warning, and warns of the unknown option).
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage> ${VR_TEST_CODE_FLAGS})
  # GoogleTest's library, built for an earlier C++, leaves std::string's members to the C++
  # library, which is linked before our archives: C++20 code instantiates them in every object,
  # and an archive member of ours that carries a copy would otherwise come in for it, with all it
  # calls (a test's stand-ins for the system's functions then clash with the real ones).
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock stdc++)
  # Every library goes into the group: an object pulled in for one symbol may need any other
  # module, and only what is referenced gets linked.
  get_property(all_libs GLOBAL PROPERTY VR_LIBS)
  vr_link(${name} ${T_LIBS} ${all_libs})
  # The tests' helpers; vr_mkroot's rules, which a copied test root follows.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/host/bin)
  if(rest)
    add_library(${name}_parts OBJECT ${rest})
    target_link_libraries(${name}_parts PRIVATE vr_includes vr_deps ${T_LIBS} ${all_libs})
    # The folders the test's own CMakeLists.txt gives the program.
    target_include_directories(${name}_parts PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_parts>)
  endif()
  set(rate "VR_CORE_FPS=set:${VR_TEST_CORE_FPS}")
  if(name IN_LIST VR_TESTS_AT_DEVICE_RATE)
    set(rate "VR_CORE_FPS=unset:")
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "VR_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                                            ENVIRONMENT_MODIFICATION "${rate}")
    return()
  endif()
  include(GoogleTest)
  # A case of a parameterised suite is named by its own name alone ("Screens/Walk.EveryText.../
  # menu_en"), without the "  # GetParam() = ..." note: ctest keeps each case's time in a file it
  # splits at spaces, and a name with spaces never found its time again, so those cases, the
  # longest among them, always started last.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "VR_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ENVIRONMENT_MODIFICATION "${rate}")
endfunction()

# vr_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (not run by CTest).
function(vr_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
  # The references written in the benchmark programs themselves get the compiler's best (-O3,
  # after the build type's own level); the code they measure comes from the libraries, built as
  # the tree's build type makes them.
  target_compile_options(${name} PRIVATE -O3)
  # The tests' helpers (temporary roots that go with the process, copied device roots) serve the
  # benchmarks too.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/host/bin)
  get_property(all_libs GLOBAL PROPERTY VR_LIBS)
  vr_link(${name} ${B_LIBS} ${all_libs})
endfunction()

# Adds every folder below DIR that has a CMakeLists.txt of its own.
function(vr_add_subdirs dir)
  file(GLOB children RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(sub ${child} DIRECTORY)
    add_subdirectory(${dir}/${sub})
  endforeach()
endfunction()
