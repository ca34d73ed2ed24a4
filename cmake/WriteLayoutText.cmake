# cmake -DIN=layout.xml -DOUT=LayoutText.inc -P WriteLayoutText.cmake
file(READ ${IN} text)
string(FIND "${text}" ")velmar_layout\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the text that ends the raw string")
endif()
file(WRITE ${OUT} "R\"velmar_layout(${text})velmar_layout\"\n")
