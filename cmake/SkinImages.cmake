# The compiled-in skin images: velmar-skin draws them and writes the table source and its pixels,
# which the library compiles in. Nothing is kept by hand; changing the generator redraws them.
set(VELMAR_SKIN_TABLE ${CMAKE_BINARY_DIR}/generated/SkinImageTable.cpp)
set(VELMAR_SKIN_PIXELS ${CMAKE_BINARY_DIR}/generated/SkinPixels.bin)
add_custom_command(
  OUTPUT ${VELMAR_SKIN_TABLE} ${VELMAR_SKIN_PIXELS}
  # A sanitizer build's generator must not fail the build over what the font libraries (which are not
  # instrumented) keep at exit or do on their own threads.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0 $<TARGET_FILE:velmar-skin>
          ${VELMAR_SKIN_TABLE} ${VELMAR_SKIN_PIXELS}
  DEPENDS velmar-skin
  COMMENT "Drawing the skin images"
  VERBATIM)
# The table source takes its pixels from the blob with .incbin, which the compiler does not track.
set_source_files_properties(${VELMAR_SKIN_TABLE} PROPERTIES OBJECT_DEPENDS ${VELMAR_SKIN_PIXELS})
list(APPEND VELMAR_GENERATED_SOURCES ${VELMAR_SKIN_TABLE})
