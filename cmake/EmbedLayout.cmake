# The layout description compiled in as text: resources/layout.xml becomes a raw string literal that
# GetBuiltInLayoutText returns.
set(VELMAR_LAYOUT_XML ${CMAKE_SOURCE_DIR}/resources/layout.xml)
set(VELMAR_LAYOUT_TEXT ${CMAKE_BINARY_DIR}/generated/LayoutText.inc)
add_custom_command(
  OUTPUT ${VELMAR_LAYOUT_TEXT}
  COMMAND ${CMAKE_COMMAND} -DIN=${VELMAR_LAYOUT_XML} -DOUT=${VELMAR_LAYOUT_TEXT}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteLayoutText.cmake
  DEPENDS ${VELMAR_LAYOUT_XML} ${CMAKE_SOURCE_DIR}/cmake/WriteLayoutText.cmake
  COMMENT "Embedding the layout description"
  VERBATIM)
list(APPEND VELMAR_GENERATED_SOURCES ${VELMAR_LAYOUT_TEXT})
