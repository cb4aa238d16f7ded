# Nimbrel's tray icons: one SVG per state, full-colour and symbolic, in
# data/icons. Installed, they go into hicolor and trays find them by name;
# a run from the build tree has no theme to name them from, so the
# full-colour ones are rendered at the sizes trays draw and compiled into the
# program as a GResource, from which the StatusNotifierItem sends pixels and
# the XEmbed icon takes its picture. Compiled in rather than read from the
# build tree, a copied or moved executable still shows its icon.

set(NIMBREL_TRAY_STATES up-to-date syncing paused error signed-out)
set(NIMBREL_TRAY_PIXMAP_SIZES 22 32 48)
set(NIMBREL_TRAY_ICON_DIR ${CMAKE_SOURCE_DIR}/data/icons)

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: it renders the tray icons "
                      "(Debian package librsvg2-bin; scripts/install-deps build installs it)")
endif()
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(tray_dir ${CMAKE_BINARY_DIR}/tray-icons)
set(tray_pngs)
set(tray_xml_files)
foreach(state ${NIMBREL_TRAY_STATES})
  foreach(size ${NIMBREL_TRAY_PIXMAP_SIZES})
    set(png ${tray_dir}/${size}/nimbrel-${state}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${tray_dir}/${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png
              --output=${png} ${NIMBREL_TRAY_ICON_DIR}/nimbrel-${state}.svg
      DEPENDS ${NIMBREL_TRAY_ICON_DIR}/nimbrel-${state}.svg
      COMMENT "Rendering the ${size}px tray icon nimbrel-${state}"
      VERBATIM)
    list(APPEND tray_pngs ${png})
    string(APPEND tray_xml_files "    <file>${size}/nimbrel-${state}.png</file>\n")
  endforeach()
endforeach()

set(tray_xml ${tray_dir}/tray-icons.gresource.xml)
file(WRITE ${tray_xml}.in
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/org/nimbrel/tray\">
${tray_xml_files}  </gresource>
</gresources>
")
configure_file(${tray_xml}.in ${tray_xml} COPYONLY)

set(tray_c ${CMAKE_BINARY_DIR}/generated/tray_icons.c)
add_custom_command(OUTPUT ${tray_c}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name nimbrel_tray_icons
          --sourcedir=${tray_dir} --target=${tray_c} ${tray_xml}
  DEPENDS ${tray_xml} ${tray_pngs}
  COMMENT "Compiling the tray icons into a resource"
  VERBATIM)

# Generated C, kept apart from the warning flags: its long string literals
# are beyond what -Wpedantic accepts.
enable_language(C)
add_library(nimbrel_tray_icons OBJECT ${tray_c})
target_link_libraries(nimbrel_tray_icons PRIVATE PkgConfig::GLIBMM)
