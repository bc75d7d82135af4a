# The serve command's parts beyond acqmode/*.cpp: the HTTP library (Debian's libcpp-httplib,
# a compiled library whose build flags come from its pkg-config file) and the page, made into
# a source file at build time.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
set(serve_web_files ${CMAKE_CURRENT_LIST_DIR}/web/index.html ${CMAKE_CURRENT_LIST_DIR}/web/app.js
                    ${CMAKE_CURRENT_LIST_DIR}/web/style.css)
set(serve_web_source ${CMAKE_CURRENT_BINARY_DIR}/acqmode_serve_web.cpp)
add_custom_command(
  OUTPUT ${serve_web_source}
  COMMAND ${CMAKE_COMMAND} "-DOUT=${serve_web_source}" "-DFILES=${serve_web_files}"
          -P ${CMAKE_CURRENT_LIST_DIR}/web/embed.cmake
  DEPENDS ${serve_web_files} ${CMAKE_CURRENT_LIST_DIR}/web/embed.cmake
  COMMENT "Embedding the serve command's page"
  VERBATIM)
target_sources(acqmode PRIVATE ${serve_web_source})
target_link_libraries(acqmode PRIVATE PkgConfig::CPP_HTTPLIB)
