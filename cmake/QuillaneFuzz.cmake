# The fuzz build: every library the fuzz targets link is instrumented for libFuzzer's coverage
# and built with AddressSanitizer and UndefinedBehaviorSanitizer; the targets themselves link
# libFuzzer's driver. Configure a separate folder with clang for it:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLANE_FUZZ=ON
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLANE_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
if(QUILLANE_SANITIZE OR QUILLANE_TSAN)
  message(FATAL_ERROR "QUILLANE_FUZZ brings its own sanitizers; leave QUILLANE_SANITIZE and QUILLANE_TSAN off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# clang links the sanitizer runtime into programs only: a shared object of ours that is linked
# with --no-undefined (libvesk3260.so) finds the runtime's symbols only when it is loaded, so that
# check is dropped here once every target exists.
function(quillane_fuzz_allow_undefined)
  foreach(target vesk3260)
    if(TARGET ${target})
      get_target_property(options ${target} LINK_OPTIONS)
      list(REMOVE_ITEM options -Wl,--no-undefined)
      set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillane_fuzz_allow_undefined)
