# Third-party packages, all from Debian (tools/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(double-conversion REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Charts Network DBus Positioning
  OpenGLWidgets)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
# The lab servers, built in every configuration, serve HTTP with cpp-httplib;
# Debian ships it compiled, described only by pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::CPPHTTPLIB)
if(TAVRI_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
