# End to end: curl and headless Chromium through a real vexdrv with the HTTP
# filter, in front of the Python origin server web_origin.py.
kestrel_test(web_e2e_integration_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/web_e2e_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_e2e_curl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_e2e_chromium_test.cpp
    ${PROJECT_SOURCE_DIR}/drivers/pagesift/tests/news_page.cpp
  LIBS kestrel_daemon_process
  LABEL integration)
target_include_directories(web_e2e_integration_tests PRIVATE ${PROJECT_SOURCE_DIR}/drivers)
target_compile_definitions(web_e2e_integration_tests PRIVATE
  KESTREL_MODULE_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
  KESTREL_WEB_ORIGIN="${CMAKE_CURRENT_LIST_DIR}/web_origin.py")
add_dependencies(web_e2e_integration_tests vexdrv vexctl vexreg pagesift)
