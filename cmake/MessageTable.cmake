# The message ids and their name table are generated from one list, so that no id is typed twice.
set(VELMAR_MESSAGE_LIST ${CMAKE_SOURCE_DIR}/src/core/MessageIds.list)
set(VELMAR_MESSAGE_HEADER ${CMAKE_BINARY_DIR}/generated/MessageIds.h)
set(VELMAR_MESSAGE_TABLE ${CMAKE_BINARY_DIR}/generated/MessageNames.inc)
add_custom_command(
  OUTPUT ${VELMAR_MESSAGE_HEADER} ${VELMAR_MESSAGE_TABLE}
  COMMAND ${CMAKE_COMMAND} -DLIST=${VELMAR_MESSAGE_LIST} -DHEADER=${VELMAR_MESSAGE_HEADER}
          -DTABLE=${VELMAR_MESSAGE_TABLE} -P ${CMAKE_SOURCE_DIR}/cmake/GenerateMessageTable.cmake
  DEPENDS ${VELMAR_MESSAGE_LIST} ${CMAKE_SOURCE_DIR}/cmake/GenerateMessageTable.cmake
  COMMENT "Generating the message id table"
  VERBATIM)
set(VELMAR_GENERATED_SOURCES ${VELMAR_MESSAGE_HEADER} ${VELMAR_MESSAGE_TABLE})
