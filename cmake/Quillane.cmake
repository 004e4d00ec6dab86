# Helpers shared by every module's build description.

# Our own code is built with every warning as an error.
# g++ 12 at -O3 reports false -Wrestrict warnings inside <string> for "x" + std::string. The fuzz
# build (clang) looks for crashes, not warnings: there they are shown but do not stop the build.
function(quillane_warnings target)
  if(QUILLANE_FUZZ)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=restrict)
endfunction()

# Adds every subfolder of the current folder that has its own CMakeLists.txt.
function(quillane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quillane_library(NAME <target> [SHARED] [LIBS <deps...>])
# A library from the .cpp files of the current folder, public headers in ./include.
function(quillane_library)
  cmake_parse_arguments(Q "SHARED" "NAME" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # Headers only, so far.
    add_library(${Q_NAME} INTERFACE)
    target_include_directories(${Q_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${Q_NAME} INTERFACE ${Q_LIBS})
    return()
  endif()
  if(Q_SHARED)
    add_library(${Q_NAME} SHARED ${sources})
  else()
    add_library(${Q_NAME} STATIC ${sources})
  endif()
  target_include_directories(${Q_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(Q_LIBS)
    target_link_libraries(${Q_NAME} PUBLIC ${Q_LIBS})
  endif()
  quillane_warnings(${Q_NAME})
endfunction()

# quillane_tests(NAME <module> LIBS <deps...>)
# One GoogleTest binary <module>_tests from tests/*.cpp, registered with CTest and labelled <module>.
function(quillane_tests)
  cmake_parse_arguments(Q "" "NAME" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${Q_NAME}_tests ${sources})
  target_link_libraries(${Q_NAME}_tests PRIVATE ${Q_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${Q_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  quillane_warnings(${Q_NAME}_tests)
  gtest_discover_tests(${Q_NAME}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${Q_NAME} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
