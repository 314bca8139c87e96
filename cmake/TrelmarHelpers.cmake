# trelmar_add_library(<name> [DEPS <targets>...])
# One library per source folder: every .cpp in the calling folder is part of it. Static in the release build;
# the test build sets BUILD_SHARED_LIBS, so that its many test programs share one copy of each library.
function(trelmar_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY TRELMAR_LIBRARIES ${name})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(${name} ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# trelmar_add_tests(LIBS <targets>... [RESOURCE_LOCK <lock>] [LABELS <labels>] [ALONE <files>...] [UNLOCKED <files>...])
# The *Test.cpp files of the calling folder become test programs. By default each file is a program of its own, so
# that a broken test file never stops the others from building. With TRELMAR_TEST_UNITY (the test build of
# scripts/test.sh) the files of a folder make one program (tests/input/kr3 -> input_kr3_tests), compiled
# TRELMAR_TEST_UNITY_BATCH files to a compilation unit: the headers and templates the files share are compiled once
# for a batch instead of once a file. Each test file therefore keeps its helpers in a namespace named after it
# (KR3StatusLogsTest.cpp: KR3StatusLogsTestFile). Either way ctest lists every test under its own name, with the
# folder's resource lock and labels. A file named under ALONE (without .cpp) is always a program of its own: one
# that replaces something of the whole program, such as operator new. A file named under UNLOCKED is a program of
# its own too, whose tests run without the folder's resource lock: tests that need none of what the lock guards, which
# then run beside the others. TRELMAR_TEST_CODE_FLAGS go to these sources alone, after the build type's.
# In the calling scope, TRELMAR_TEST_PROGRAMS lists the folder's programs and TRELMAR_TEST_PROGRAM_<file> names
# the program that holds <file> (TRELMAR_TEST_PROGRAM_ServiceUnitTest), for options of a file's own.
function(trelmar_add_tests)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS;LABELS;ALONE;UNLOCKED" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    list(SORT tests)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        file(STRINGS ${src} own_namespace REGEX "^namespace ([A-Za-z:]+::)?${base}File {")
        if(NOT own_namespace)
            message(FATAL_ERROR "${src}: keep the file's helpers and tests in its own namespace, ${base}File "
                                "(or Halvorn::...::${base}File), so that it compiles beside the other files "
                                "of its folder")
        endif()
    endforeach()
    set(programs "")
    set(alone "")
    set(unlocked "")
    foreach(base ${ARG_ALONE} ${ARG_UNLOCKED})
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${base}.cpp)
            message(FATAL_ERROR "trelmar_add_tests: ALONE or UNLOCKED names ${base}, which is no test file of ${rel}")
        endif()
        list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/${base}.cpp)
    endforeach()
    foreach(base ${ARG_UNLOCKED})
        list(APPEND unlocked "${prefix}_${base}")
    endforeach()
    if(TRELMAR_TEST_UNITY)
        set(together ${tests})
        list(REMOVE_ITEM together ${alone})
        set(tests ${alone})
    endif()
    if(TRELMAR_TEST_UNITY AND together)
        set(target "${prefix}_tests")
        add_executable(${target} ${together})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TRELMAR_TEST_UNITY_BATCH})
        # A test file's types in its anonymous namespace are still its own when the file is one of a batch: GCC
        # warns of them only because the file is no longer the main file of its compilation unit.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        list(APPEND programs ${target})
        foreach(src ${together})
            get_filename_component(base ${src} NAME_WE)
            set(TRELMAR_TEST_PROGRAM_${base} ${target} PARENT_SCOPE)
        endforeach()
    endif()
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        set(target "${prefix}_${base}")
        add_executable(${target} ${src})
        list(APPEND programs ${target})
        set(TRELMAR_TEST_PROGRAM_${base} ${target} PARENT_SCOPE)
    endforeach()
    set(TRELMAR_TEST_PROGRAMS ${programs} PARENT_SCOPE)

    set(labels "")
    if(ARG_LABELS)
        list(APPEND labels LABELS ${ARG_LABELS})
    endif()
    foreach(target ${programs})
        set(props ${labels})
        if(ARG_RESOURCE_LOCK AND NOT target IN_LIST unlocked)
            list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        endif()
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} trelmar_test_support GTest::gmock)
        if(TRELMAR_TEST_CODE_FLAGS)
            separate_arguments(test_code_flags UNIX_COMMAND "${TRELMAR_TEST_CODE_FLAGS}")
            target_compile_options(${target} PRIVATE ${test_code_flags})
        endif()
        target_compile_definitions(${target} PRIVATE
            TRELMAR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
            TRELMAR_BINARY_DIR="${PROJECT_BINARY_DIR}"
            TRELMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT 300 ${props})
    endforeach()
endfunction()
