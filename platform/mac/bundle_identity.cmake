# The agent's identity on macOS, in one place: the bundle's Info.plist, the executable's name,
# and the identifier that is also the user defaults domain (NSUserDefaults uses the bundle's) and
# the os_log subsystem (passed to the code as QUORVEL_AGENT_BUNDLE_IDENTIFIER). Included by
# platform/mac/CMakeLists.txt wherever that folder is built, so that the Info.plist the bundle gets
# is rendered, and tested, also where no bundle is built; scripts/check-macos.sh reads the
# identifier here.
set(QUORVEL_MAC_BUNDLE_IDENTIFIER "com.tamberlo.quorvel.notifications")
set(QUORVEL_MAC_EXECUTABLE_NAME "QuorvelNotifications")
# What the system shows for the agent, the permission prompt included.
set(QUORVEL_MAC_DISPLAY_NAME "Quorvel Notifications")

# Writes the bundle's Info.plist from platform/mac/Info.plist.in to `output`, with the identity
# above, the project's version and CMAKE_OSX_DEPLOYMENT_TARGET as the oldest macOS it runs on.
function(quorvel_render_info_plist output)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${output} @ONLY)
endfunction()
