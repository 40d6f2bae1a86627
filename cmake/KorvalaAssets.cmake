# Data files the programs read at run time from beside the executable (bin/):
#   help/  the offline user guide, copied from the source tree's help/;
#   flot/  the plotting scripts and style of the scope report page: jquery.js from Debian's
#          libjs-jquery, jquery.flot.js (with its selection plugin) from libjs-jquery-flot,
#          our resize plugin, and css/plotlayout.css.
# The report page is shown with the base address flot/examples/ and loads ../jquery.js,
# ../jquery.flot.js, ../jquery.flot.selection.js, ../jquery.flot.resize.js and
# ../css/plotlayout.css, so those five files are what flot/ must hold.
#
# Included from the top-level CMakeLists.txt this file defines the target korvala_assets (part
# of ALL), which re-runs whenever a source file changes. The target runs this same file as a
# script (cmake -P) to do the copying; nothing is downloaded.

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- Script mode: KORVALA_SOURCE_DIR, KORVALA_OUTPUT_DIR, KORVALA_JQUERY_JS,
  #      KORVALA_FLOT_DIR and KORVALA_ASSETS_STAMP are given with -D.

  # Debian ships flot 3/4 as one bundle: jquery.flot.js holds the core with its helpers and
  # most plugins (selection and legend among them), and the separate plugin files are empty.
  # An upstream-style split layout has the helpers in their own files instead; they are
  # concatenated in flot's own build order around the core.
  set(bundle_parts
    jquery.canvaswrapper.js jquery.flot.canvaswrapper.js jquery.colorhelpers.js
    jquery.flot.colorhelpers.js jquery.flot.js jquery.flot.saturated.js jquery.flot.browser.js
    jquery.flot.drawSeries.js jquery.flot.errorbars.js jquery.flot.uiConstants.js
    jquery.flot.hover.js jquery.flot.legend.js)
  set(legend_rx "name:[ \t]*['\"]legend['\"]")
  set(selection_rx "name:[ \t]*['\"]selection['\"]")

  function(korvala_nonempty path out)
    set(${out} FALSE PARENT_SCOPE)
    if(EXISTS "${path}")
      file(SIZE "${path}" size)
      if(size GREATER 0)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    endif()
  endfunction()

  set(out_help "${KORVALA_OUTPUT_DIR}/help")
  set(out_flot "${KORVALA_OUTPUT_DIR}/flot")

  # The guide: a fresh copy, so that removed pages do not linger.
  file(REMOVE_RECURSE "${out_help}")
  file(COPY "${KORVALA_SOURCE_DIR}/help/" DESTINATION "${out_help}")

  file(REMOVE_RECURSE "${out_flot}")
  file(MAKE_DIRECTORY "${out_flot}/css")

  korvala_nonempty("${KORVALA_JQUERY_JS}" have_jquery)
  if(NOT have_jquery)
    message(FATAL_ERROR "jQuery not found at ${KORVALA_JQUERY_JS} (Debian package libjs-jquery)")
  endif()
  configure_file("${KORVALA_JQUERY_JS}" "${out_flot}/jquery.js" COPYONLY)

  korvala_nonempty("${KORVALA_FLOT_DIR}/jquery.flot.js" have_flot)
  if(NOT have_flot)
    message(FATAL_ERROR
      "flot not found at ${KORVALA_FLOT_DIR}/jquery.flot.js (Debian package libjs-jquery-flot)")
  endif()
  file(READ "${KORVALA_FLOT_DIR}/jquery.flot.js" core)
  if(core MATCHES "${legend_rx}")
    set(flot "${core}")
  else()
    set(flot "")
    foreach(part IN LISTS bundle_parts)
      korvala_nonempty("${KORVALA_FLOT_DIR}/${part}" have_part)
      if(have_part)
        file(READ "${KORVALA_FLOT_DIR}/${part}" text)
        string(APPEND flot "${text}\n;\n")
      endif()
    endforeach()
  endif()
  if(NOT flot MATCHES "\\$\\.plot[ \t]*=" OR NOT flot MATCHES "${legend_rx}")
    message(FATAL_ERROR "${KORVALA_FLOT_DIR} holds no usable flot: the core or its legend is missing")
  endif()
  file(READ "${KORVALA_SOURCE_DIR}/flot/korvala.flot.defaults.js" defaults)
  string(APPEND flot "\n;\n${defaults}")
  file(WRITE "${out_flot}/jquery.flot.js" "${flot}")

  # The page loads the selection plugin by its own name; when the bundle already has it, the
  # file only says so.
  korvala_nonempty("${KORVALA_FLOT_DIR}/jquery.flot.selection.js" have_selection)
  if(have_selection)
    configure_file("${KORVALA_FLOT_DIR}/jquery.flot.selection.js"
      "${out_flot}/jquery.flot.selection.js" COPYONLY)
  elseif(flot MATCHES "${selection_rx}")
    file(WRITE "${out_flot}/jquery.flot.selection.js"
      "/* The flot selection plugin is part of jquery.flot.js in this build. */\n")
  else()
    message(FATAL_ERROR "${KORVALA_FLOT_DIR} has no flot selection plugin")
  endif()

  # Debian's resize plugin file is empty and its bundle has none: ours serves then.
  korvala_nonempty("${KORVALA_FLOT_DIR}/jquery.flot.resize.js" have_resize)
  if(have_resize)
    configure_file("${KORVALA_FLOT_DIR}/jquery.flot.resize.js"
      "${out_flot}/jquery.flot.resize.js" COPYONLY)
  else()
    configure_file("${KORVALA_SOURCE_DIR}/flot/jquery.flot.resize.js"
      "${out_flot}/jquery.flot.resize.js" COPYONLY)
  endif()

  configure_file("${KORVALA_SOURCE_DIR}/flot/css/plotlayout.css"
    "${out_flot}/css/plotlayout.css" COPYONLY)

  file(TOUCH "${KORVALA_ASSETS_STAMP}")
  return()
endif()

# ---- Included from the project.

set(KORVALA_JQUERY_JS "/usr/share/javascript/jquery/jquery.js" CACHE FILEPATH
  "jquery.js to copy into flot/ (Debian package libjs-jquery)")
set(KORVALA_FLOT_DIR "/usr/share/javascript/jquery-flot" CACHE PATH
  "Folder of jquery.flot.js and its plugins (Debian package libjs-jquery-flot)")
if(NOT EXISTS "${KORVALA_JQUERY_JS}" OR NOT EXISTS "${KORVALA_FLOT_DIR}/jquery.flot.js")
  message(FATAL_ERROR "jQuery or flot is missing: install the Debian packages libjs-jquery and "
    "libjs-jquery-flot (scripts/setup-deps does), or set KORVALA_JQUERY_JS and KORVALA_FLOT_DIR")
endif()

file(GLOB_RECURSE korvala_help_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/help/*")
set(korvala_flot_sources
  "${CMAKE_SOURCE_DIR}/flot/css/plotlayout.css"
  "${CMAKE_SOURCE_DIR}/flot/jquery.flot.resize.js"
  "${CMAKE_SOURCE_DIR}/flot/korvala.flot.defaults.js"
  "${KORVALA_JQUERY_JS}")
file(GLOB korvala_flot_debian CONFIGURE_DEPENDS "${KORVALA_FLOT_DIR}/*.js")

set(korvala_assets_out "${CMAKE_BINARY_DIR}/bin")
set(korvala_assets_stamp "${CMAKE_BINARY_DIR}/korvala_assets.stamp")
add_custom_command(
  OUTPUT "${korvala_assets_stamp}"
  BYPRODUCTS
    "${korvala_assets_out}/flot/jquery.js"
    "${korvala_assets_out}/flot/jquery.flot.js"
    "${korvala_assets_out}/flot/jquery.flot.selection.js"
    "${korvala_assets_out}/flot/jquery.flot.resize.js"
    "${korvala_assets_out}/flot/css/plotlayout.css"
  COMMAND "${CMAKE_COMMAND}"
    "-DKORVALA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "-DKORVALA_OUTPUT_DIR=${korvala_assets_out}"
    "-DKORVALA_JQUERY_JS=${KORVALA_JQUERY_JS}"
    "-DKORVALA_FLOT_DIR=${KORVALA_FLOT_DIR}"
    "-DKORVALA_ASSETS_STAMP=${korvala_assets_stamp}"
    -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS ${korvala_help_sources} ${korvala_flot_sources} ${korvala_flot_debian}
    "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Copying the user guide and the plotting scripts to ${korvala_assets_out}"
  VERBATIM)
add_custom_target(korvala_assets ALL DEPENDS "${korvala_assets_stamp}")
