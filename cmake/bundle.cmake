# The self-contained, updatable bundle that `cmake --install build --prefix DIR` makes:
#   DIR/.tracknest-bundle          the marker that names DIR an updatable bundle
#   DIR/bin/tracknest-desktop      the program
#   DIR/libexec/tracknest-swap     the exchange helper, run through pkexec when rights lack
# The desktop entry and the icons belong in DIR/share/applications and DIR/share/icons/hicolor.
install(TARGETS tracknest-desktop RUNTIME DESTINATION bin)
install(TARGETS tracknest-swap RUNTIME DESTINATION libexec)
install(FILES ${PROJECT_SOURCE_DIR}/src/updates/bundle-marker DESTINATION . RENAME .tracknest-bundle)
