# Gives the tests that run the text recognition engine one shared lock
# (see tests/CMakeLists.txt). corvantile_tests_TESTS is the list that the
# discovery of corvantile_tests defined before this file is read.
foreach(name IN LISTS corvantile_tests_TESTS)
  if(name MATCHES "^(OCRVisionService|CorvantileAppModelTextRecognition)")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK tesseract)
  endif()
endforeach()
