# The built-in documents: the layout description, MIDI presets, controller data and the English help
# text of resources/ are enciphered at build time into a generated source of the program. Two host tools run first: one
# computes the block cipher's tables from pi, the other enciphers the documents with the keys and
# block mask of src/core/BuiltInKeys.h, compiling the program's own cipher sources.
set(VELMAR_BLOWFISH_TABLES ${CMAKE_BINARY_DIR}/generated/BlowfishTables.inc)
set(VELMAR_BUILTIN_BLOBS ${CMAKE_BINARY_DIR}/generated/BuiltInBlobs.cpp)

add_executable(velmar-pi-tables ${CMAKE_SOURCE_DIR}/tools/builtin/PiTables.cpp)
target_compile_options(velmar-pi-tables PRIVATE ${VELMAR_WARNINGS})
add_custom_command(
  OUTPUT ${VELMAR_BLOWFISH_TABLES}
  COMMAND velmar-pi-tables ${VELMAR_BLOWFISH_TABLES}
  DEPENDS velmar-pi-tables
  COMMENT "Computing the block cipher's tables"
  VERBATIM)

add_executable(velmar-encipher ${CMAKE_SOURCE_DIR}/tools/builtin/Encipher.cpp ${CMAKE_SOURCE_DIR}/src/core/Blowfish.cpp
               ${CMAKE_SOURCE_DIR}/src/core/EmbeddedBlob.cpp ${VELMAR_BLOWFISH_TABLES})
target_include_directories(velmar-encipher PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_options(velmar-encipher PRIVATE ${VELMAR_WARNINGS})

# The presets and controller documents are every XML file of their folder (none yet).
file(GLOB VELMAR_PRESET_DOCUMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/presets/*.xml)
file(GLOB VELMAR_CONTROLLER_DOCUMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/controllers/*.xml)
set(VELMAR_BUILTIN_DOCUMENTS ${CMAKE_SOURCE_DIR}/resources/layout.xml ${CMAKE_SOURCE_DIR}/resources/help/EN/help.xml)
set(VELMAR_ENCIPHER_ARGUMENTS layout ${CMAKE_SOURCE_DIR}/resources/layout.xml help ${CMAKE_SOURCE_DIR}/resources/help/EN/help.xml)
foreach(document ${VELMAR_PRESET_DOCUMENTS})
  list(APPEND VELMAR_ENCIPHER_ARGUMENTS preset ${document})
endforeach()
foreach(document ${VELMAR_CONTROLLER_DOCUMENTS})
  list(APPEND VELMAR_ENCIPHER_ARGUMENTS controller ${document})
endforeach()
list(APPEND VELMAR_BUILTIN_DOCUMENTS ${VELMAR_PRESET_DOCUMENTS} ${VELMAR_CONTROLLER_DOCUMENTS})

add_custom_command(
  OUTPUT ${VELMAR_BUILTIN_BLOBS}
  COMMAND velmar-encipher ${VELMAR_BUILTIN_BLOBS} ${VELMAR_ENCIPHER_ARGUMENTS}
  DEPENDS velmar-encipher ${VELMAR_BUILTIN_DOCUMENTS}
  COMMENT "Enciphering the built-in documents"
  VERBATIM)

list(APPEND VELMAR_GENERATED_SOURCES ${VELMAR_BLOWFISH_TABLES} ${VELMAR_BUILTIN_BLOBS})
