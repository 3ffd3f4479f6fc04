# Locks for tests that share something besides a display (see
# tests/CMakeLists.txt). Read by ctest after the discovered lists:
# corvantile_tests_TESTS and corvantile_x11_tests_TESTS are the names that the
# discovery of each test program defined before this file is read.
foreach(name IN LISTS corvantile_tests_TESTS corvantile_x11_tests_TESTS)
  # Text recognition loads a large language model per process; several such
  # tests at once on a busy machine starve each other past their waits.
  if(name MATCHES "^(OCRVisionService|CorvantileAppModelTextRecognition)")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK tesseract)
  endif()
  # The whole program keeps its data key and session in the test run's one
  # Secret Service, under the same account for every such test: two programs
  # at once would overwrite each other's keys.
  if(name MATCHES "^(ProgramX11Test|DevServerProgramX11Test)\\.")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK session-keyring)
  endif()
endforeach()
