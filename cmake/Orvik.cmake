# Project-wide helpers: build flavours, unit tests, fuzz targets.

set(ORVIK_FUZZERS "" CACHE INTERNAL "")
# Executables the program-level tests need, exported to them as ORVIK_<NAME>.
set(ORVIK_E2E_TOOLS "" CACHE INTERNAL "")

# The sandbox wrapper that runs a test in private mount and network
# namespaces (see tools/sandbox).
set(ORVIK_SANDBOX ${PROJECT_SOURCE_DIR}/tools/sandbox/orvik-sandbox)

macro(orvik_apply_build_flavour)
    if(ORVIK_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            message(FATAL_ERROR "ORVIK_FUZZ needs clang (CXX=clang++)")
        endif()
        # A sanitizer report must end the run, or a smoke run passes over it.
        add_compile_options(-g -O1 -fno-omit-frame-pointer
                            -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
        add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    elseif(ORVIK_SANITIZER STREQUAL "address")
        add_compile_options(-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
                            -fno-sanitize-recover=all)
        add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    elseif(ORVIK_SANITIZER STREQUAL "thread")
        add_compile_options(-g -O1 -fno-omit-frame-pointer -fsanitize=thread)
        add_link_options(-fsanitize=thread)
    elseif(NOT ORVIK_SANITIZER STREQUAL "")
        message(FATAL_ERROR "unknown ORVIK_SANITIZER '${ORVIK_SANITIZER}'")
    endif()
endmacro()

# orvik_add_gtest(<name> SOURCES ... [LIBS ...] [THREADED] [SANDBOX])
#   A GoogleTest executable whose cases are registered in CTest one by one.
#   THREADED: the test exercises threads; only these run under ThreadSanitizer.
#   SANDBOX:  every case runs inside the sandbox (private /dev, /var/lib,
#             /var/tmp, /usr/sbin, /tmp and network), as root.
function(orvik_add_gtest name)
    cmake_parse_arguments(T "THREADED;SANDBOX" "" "SOURCES;LIBS" ${ARGN})
    if(ORVIK_FUZZ)
        return()
    endif()
    if(ORVIK_SANITIZER STREQUAL "thread" AND NOT T_THREADED)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    set(labels unit)
    if(T_THREADED)
        list(APPEND labels threaded)
    endif()
    if(T_SANDBOX)
        list(APPEND labels sandbox)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ORVIK_SANDBOX};--")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
    # gtest_discover_tests splits a list-valued property into separate
    # arguments, so the labels are set by a script that CTest reads after
    # the discovered tests (listed in ${name}_TESTS) exist.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# orvik_add_fuzzer(<name> SOURCES ... [LIBS ...] [MAX_LEN <bytes>])
#   A libFuzzer target built only in the fuzz flavour. Its seed corpus is
#   fuzz/corpus/<name>/ next to the calling CMakeLists.txt; make test gives it
#   a short smoke run that writes new inputs to the build tree, never to the
#   sources. MAX_LEN: the longest input tried (libFuzzer's default is 4096).
function(orvik_add_fuzzer name)
    cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS" ${ARGN})
    if(NOT ORVIK_FUZZ)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${name})
    set(max_len "")
    if(F_MAX_LEN)
        set(max_len "-max_len=${F_MAX_LEN}")
    endif()
    add_test(NAME fuzz.${name}
             COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${ORVIK_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${max_len} '${work}' '${seeds}'"
                     $<TARGET_FILE:${name}>)
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    set(ORVIK_FUZZERS ${ORVIK_FUZZERS} ${name} CACHE INTERNAL "")
endfunction()

# orvik_add_sandboxed_pytests(<prefix> GLOB <pattern> LABEL <label> TIMEOUT <s>
#                             [ENVIRONMENT var=value ...])
#   One CTest test <prefix>.<file stem> per matching pytest file, run by
#   Debian's python3 inside its own sandbox, so files may run in parallel
#   without seeing each other's devices, files or sockets.
function(orvik_add_sandboxed_pytests prefix)
    cmake_parse_arguments(P "" "GLOB;LABEL;TIMEOUT" "ENVIRONMENT" ${ARGN})
    find_program(ORVIK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    file(GLOB files CONFIGURE_DEPENDS ${P_GLOB})
    foreach(file IN LISTS files)
        get_filename_component(stem ${file} NAME_WE)
        add_test(NAME ${prefix}.${stem}
                 COMMAND ${ORVIK_SANDBOX} -- ${ORVIK_PYTHON3} -m pytest -q -p no:cacheprovider
                         ${file})
        set_tests_properties(${prefix}.${stem} PROPERTIES LABELS ${P_LABEL} TIMEOUT ${P_TIMEOUT}
                             ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${P_ENVIRONMENT}")
    endforeach()
endfunction()

macro(orvik_finish_targets)
    if(ORVIK_FUZZ)
        add_custom_target(fuzzers)
        if(ORVIK_FUZZERS)
            add_dependencies(fuzzers ${ORVIK_FUZZERS})
        endif()
    endif()
endmacro()
