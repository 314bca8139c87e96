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

# trelmar_add_tests(LIBS <targets>... [RESOURCE_LOCK <lock>] [LABELS <labels>])
# Each *Test.cpp in the calling folder becomes its own test executable, so a
# broken test file never stops the others from building. TRELMAR_TEST_CODE_FLAGS
# go to these sources alone, after the build type's flags.
function(trelmar_add_tests)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS;LABELS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(REPLACE "/" "_" prefix "${rel}")
        set(target "${prefix}_${base}")
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} trelmar_test_support GTest::gmock)
        if(TRELMAR_TEST_CODE_FLAGS)
            separate_arguments(test_code_flags UNIX_COMMAND "${TRELMAR_TEST_CODE_FLAGS}")
            target_compile_options(${target} PRIVATE ${test_code_flags})
        endif()
        target_compile_definitions(${target} PRIVATE
            TRELMAR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
            TRELMAR_BINARY_DIR="${PROJECT_BINARY_DIR}"
            TRELMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
        set(props "")
        if(ARG_RESOURCE_LOCK)
            list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        endif()
        if(ARG_LABELS)
            list(APPEND props LABELS ${ARG_LABELS})
        endif()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT 300 ${props})
    endforeach()
endfunction()
