# The self-contained, updatable bundle that `cmake --install build --prefix DIR` makes:
#   DIR/.tracknest-bundle          the marker that names DIR an updatable bundle
#   DIR/bin/tracknest-desktop      the program
#   DIR/libexec/tracknest-swap     the exchange helper, run through pkexec when rights lack
#   DIR/libexec/tracknest-analyser the helper that reads tags and analyses the member's audio files
#   DIR/share/applications, DIR/share/icons/hicolor, DIR/share/metainfo, DIR/share/tracknest-desktop
#                                  the desktop entry, icons (PNG, SVG, ICO, ICNS) and AppStream data
# Installed into /usr or /usr/local (by hand or from the Debian package) the same files land in
# the system's places, without the marker: the package manager owns them, so nothing updates them.
set(TN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(TN_APP_ID app.tracknest.desktop)
set(TN_ICONS ${PROJECT_BINARY_DIR}/icons)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
find_program(PNG2ICNS png2icns REQUIRED)

set(tn_icon_svg ${TN_PACKAGING}/tracknest.svg)
set(tn_icon_pngs)
foreach(size 32 128 256)
  set(png ${TN_ICONS}/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_ICONS}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${tn_icon_svg}
    DEPENDS ${tn_icon_svg} VERBATIM)
  list(APPEND tn_icon_pngs ${png})
endforeach()
add_custom_command(OUTPUT ${TN_ICONS}/tracknest.ico
  COMMAND ${ICOTOOL} -c -o ${TN_ICONS}/tracknest.ico ${tn_icon_pngs}
  DEPENDS ${tn_icon_pngs} VERBATIM)
add_custom_command(OUTPUT ${TN_ICONS}/tracknest.icns
  COMMAND ${PNG2ICNS} ${TN_ICONS}/tracknest.icns ${tn_icon_pngs} >/dev/null
  DEPENDS ${tn_icon_pngs})
add_custom_target(tn_icons ALL DEPENDS ${tn_icon_pngs} ${TN_ICONS}/tracknest.ico ${TN_ICONS}/tracknest.icns)

string(TIMESTAMP TRACKNEST_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${TN_PACKAGING}/${TN_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${TN_APP_ID}.metainfo.xml @ONLY)

install(TARGETS tracknest-desktop RUNTIME DESTINATION bin)
install(TARGETS tracknest-swap RUNTIME DESTINATION libexec)
install(TARGETS tracknest-analyser RUNTIME DESTINATION libexec)
install(FILES ${TN_PACKAGING}/${TN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${PROJECT_BINARY_DIR}/${TN_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${TN_ICONS}/32.png DESTINATION share/icons/hicolor/32x32/apps RENAME ${TN_APP_ID}.png)
install(FILES ${TN_ICONS}/128.png DESTINATION share/icons/hicolor/128x128/apps RENAME ${TN_APP_ID}.png)
install(FILES ${TN_ICONS}/256.png DESTINATION share/icons/hicolor/128x128@2/apps RENAME ${TN_APP_ID}.png)
install(FILES ${TN_ICONS}/256.png DESTINATION share/icons/hicolor/256x256/apps RENAME ${TN_APP_ID}.png)
install(FILES ${tn_icon_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME ${TN_APP_ID}.svg)
install(FILES ${TN_ICONS}/tracknest.ico ${TN_ICONS}/tracknest.icns DESTINATION share/tracknest-desktop)
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/*$\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE RENAME .tracknest-bundle
         FILES \"${PROJECT_SOURCE_DIR}/src/updates/bundle-marker\")
  endif()")

# The Debian package: `cpack -G DEB` in a build folder; its dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tracknest-desktop)
set(CPACK_PACKAGE_VERSION ${TRACKNEST_VERSION})
set(CPACK_PACKAGE_VENDOR Tracknest)
set(CPACK_PACKAGE_CONTACT "Tracknest <desktop@tracknest.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Tracknest record pool")
set(CPACK_PACKAGE_DESCRIPTION "Search, play and download the records of your Tracknest pool.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install step sees /usr as its prefix, so the system form carries no bundle marker.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The analyser decodes through GStreamer's base elements (decodebin, audioconvert, audioresample).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, gstreamer1.0-plugins-base")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, gstreamer1.0-plugins-good")
include(CPack)
