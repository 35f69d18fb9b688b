# The agent's identity on macOS, in one place: the bundle's Info.plist, the executable's name,
# and the identifier that is also the user defaults domain (NSUserDefaults uses the bundle's) and
# the os_log subsystem (passed to the code as QUORVEL_AGENT_BUNDLE_IDENTIFIER). Included by
# platform/mac/CMakeLists.txt wherever that folder is built, so that the Info.plist the bundle gets
# is rendered, and tested, also where no bundle is built; scripts/check-macos.sh reads the
# identifier here.
set(QUORVEL_MAC_BUNDLE_IDENTIFIER "com.tamberlo.quorvel.notifications")
set(QUORVEL_MAC_EXECUTABLE_NAME "QuorvelNotifications")
# What the system shows for the agent, the permission prompt and System Settings > Notifications
# included (CFBundleDisplayName).
set(QUORVEL_MAC_DISPLAY_NAME "Quorvel Notifications")
# The short name (CFBundleName), which Apple asks to keep to 15 characters; the system shows it
# where the display name is not read.
set(QUORVEL_MAC_SHORT_NAME "Quorvel Notices")
string(LENGTH "${QUORVEL_MAC_SHORT_NAME}" quorvel_mac_short_name_length)
if(quorvel_mac_short_name_length GREATER 15)
  message(FATAL_ERROR "QUORVEL_MAC_SHORT_NAME \"${QUORVEL_MAC_SHORT_NAME}\" is longer than the 15 "
    "characters Apple allows a CFBundleName")
endif()
# The icon the system shows for the agent: in the permission prompt, on every notification and in
# System Settings > Notifications. A host names its own .icns; the default is the project's plain
# one (drawn by scripts/make-default-icon.py). The bundle carries it in Contents/Resources under
# its file name, which Info.plist names (CFBundleIconFile).
set(QUORVEL_MAC_ICON "${CMAKE_CURRENT_LIST_DIR}/QuorvelNotifications.icns" CACHE FILEPATH
  "The bundle's icon, an .icns file")
if(NOT QUORVEL_MAC_ICON MATCHES "\\.icns$" OR NOT EXISTS "${QUORVEL_MAC_ICON}"
    OR IS_DIRECTORY "${QUORVEL_MAC_ICON}")
  message(FATAL_ERROR "QUORVEL_MAC_ICON must name an .icns file; there is none at "
    "\"${QUORVEL_MAC_ICON}\"")
endif()
get_filename_component(QUORVEL_MAC_ICON_FILE "${QUORVEL_MAC_ICON}" NAME)
if(QUORVEL_MAC_ICON_FILE MATCHES "[<>&\"']")
  message(FATAL_ERROR "QUORVEL_MAC_ICON: the file name \"${QUORVEL_MAC_ICON_FILE}\" has a "
    "character that Info.plist would have to escape (< > & \" ')")
endif()
# How the agent's notifications appear until the person chooses otherwise in System Settings >
# Notifications: "alert" stays on screen until it is acted on, as reminders should ("banner" goes
# after a few seconds).
set(QUORVEL_MAC_ALERT_STYLE "alert")

# Writes the bundle's Info.plist from platform/mac/Info.plist.in to `output`, with the identity
# above, the project's version and CMAKE_OSX_DEPLOYMENT_TARGET as the oldest macOS it runs on.
function(quorvel_render_info_plist output)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${output} @ONLY)
endfunction()
