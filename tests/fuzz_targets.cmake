# The libFuzzer programs of the file readers.  Each links the static
# library of the area it reads with (which brings the lower areas), so a
# new source file of a reader is built into the target without a list to
# keep.  The test programs link the same target files and replay the seed
# corpora under the sanitizers, so CI runs every seed without clang.
function(ostrel_fuzz_target name source)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

ostrel_fuzz_target(import_fuzz import/fuzz_target.cpp ostrel_import ostrel_shared)
ostrel_fuzz_target(matrix_fuzz genetics/matrix_fuzz_target.cpp ostrel_genetics ostrel_shared)
