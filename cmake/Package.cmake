# What `cmake --install` puts in place and the Debian package vendaria-server made from it by CPack
# (`cpack -G DEB` in the build folder): the server owner's tools, the server files, an unstamped launcher
# for owners to stamp, and the documentation.
include(GNUInstallDirs)

install(TARGETS vendaria-release vendaria-kit vendaria-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VENDARIA_SHARE ${CMAKE_INSTALL_DATADIR}/vendaria)
install(FILES server/download.php server/router.php DESTINATION ${VENDARIA_SHARE}/server)
install(FILES server/nginx/vendaria.conf DESTINATION ${VENDARIA_SHARE}/server/nginx)
install(FILES server/php-fpm/vendaria.conf DESTINATION ${VENDARIA_SHARE}/server/php-fpm)
install(PROGRAMS scripts/serve DESTINATION ${VENDARIA_SHARE}/scripts)
# The launcher as built, with its skin and texts but no settings: `vendaria-kit settings` stamps a copy.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/vendaria-launcher DESTINATION ${VENDARIA_SHARE})
file(GLOB VENDARIA_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${VENDARIA_DOCS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vendaria-server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vendaria-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vendaria developers <vendaria@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vendaria update server: release, stamp and serve the game")
set(CPACK_PACKAGE_DESCRIPTION
    "vendaria-release makes a release of the game folder, vendaria-kit stamps the server's address into \
the launcher, vendaria-pack builds skin image packs. The nginx site, the php-fpm pool and download.php \
under /usr/share/vendaria/server serve a release; /usr/share/vendaria/vendaria-launcher is the launcher \
to stamp. See /usr/share/doc/vendaria-server/server.md.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Written out rather than found by dpkg-shlibdeps, which would also take the launcher template's
# desktop libraries. The package test checks that every library the tools need is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libbz2-1.0, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libpugixml1v5 (>= 1.7), libqt6core6 (>= 6.4.0), \
libqt6gui6 (>= 6.1.2), libssl3 (>= 3.0.0), libstdc++6 (>= 11), libzstd1 (>= 1.5.0)")
# The production server; apt installs recommended packages unless told not to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nginx-light | nginx, php8.2-fpm, php8.2-bz2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "php8.2-cli")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
