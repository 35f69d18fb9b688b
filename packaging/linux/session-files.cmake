# The files that start the desktop presenter: the D-Bus service file (started on demand), the
# systemd user unit that the service file names, and the XDG autostart entry (started at login).
# They name the companion command where it is installed, so they are written when the build is
# installed, for the prefix of that installation: `cmake --install --prefix DIR` (or the prefix
# of the configuration), and /usr when cpack makes the Debian package.
#
# Where they go, below the prefix:
#   share/dbus-1/services/            (CMAKE_INSTALL_DATADIR)
#   lib/systemd/user/
#   etc/xdg/autostart/                (CMAKE_INSTALL_SYSCONFDIR)
# Nothing is written outside the prefix, with one exception: the system configuration of a
# /usr (or /) installation goes to /etc, where the system reads it (/etc/xdg/autostart). A
# CMAKE_INSTALL_SYSCONFDIR or CMAKE_INSTALL_DATADIR given as an absolute folder is taken as it is.
#
# The configure step includes this file for quorvel_install_folder() only (the package's
# conffiles); the install step sets the variables below and calls quorvel_install_session_files():
#   QUORVEL_SOURCE_DIR   the source tree (templates in packaging/linux/)
#   QUORVEL_STAGING_DIR  a folder of the build tree for the files written for each prefix
#   QUORVEL_BINDIR, QUORVEL_DATADIR, QUORVEL_SYSCONFDIR   the GNUInstallDirs values
include_guard(GLOBAL)

# The absolute folder for `folder` (relative to the prefix, or absolute) under `prefix`. `kind`
# SYSCONF is the system configuration, which /usr and / keep in /etc.
function(quorvel_install_folder out folder kind prefix)
  if(IS_ABSOLUTE "${folder}")
    set(full "${folder}")
  elseif(kind STREQUAL "SYSCONF" AND prefix MATCHES "^/+(usr/*)?$")
    set(full "/${folder}")
  else()
    set(full "${prefix}/${folder}")
  endif()
  cmake_path(NORMAL_PATH full)
  string(REGEX REPLACE "(.)/+$" "\\1" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

# The program path as the first word of an Exec= or ExecStart= line: as it is when it holds only
# characters that none of the three formats treats specially, else in double quotes. A path with
# a character that one of them would still read differently inside double quotes (", \, $, `, %)
# or with a control character is refused: the files would start another program.
function(quorvel_exec_word out path)
  set(codes 127)
  foreach(code RANGE 1 31)
    list(APPEND codes ${code})
  endforeach()
  string(ASCII ${codes} controls)
  string(REGEX MATCH "[\"\\\\$`%${controls}]" bad "${path}")
  if(NOT bad STREQUAL "")
    message(FATAL_ERROR
      "cannot install the desktop presenter's start files for the program ${path}: its path "
      "holds a character (\", \\, $, `, % or a control character) that the D-Bus service file, "
      "the systemd unit and the desktop entry cannot carry unchanged; choose another prefix")
  endif()
  if(path MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "\"${path}\"" PARENT_SCOPE)
  endif()
endfunction()

function(quorvel_install_session_files)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  quorvel_install_folder(bindir "${QUORVEL_BINDIR}" BIN "${prefix}")
  quorvel_install_folder(datadir "${QUORVEL_DATADIR}" DATA "${prefix}")
  quorvel_install_folder(sysconfdir "${QUORVEL_SYSCONFDIR}" SYSCONF "${prefix}")
  quorvel_install_folder(unitdir "lib/systemd/user" LIB "${prefix}")
  quorvel_exec_word(QUORVEL_CENTER_EXEC "${bindir}/quorvel-notifications-center")
  # The autostart entry's TryExec: a plain string, which the checks above keep free of what the
  # key file would read specially. Once the package is removed (its autostart entry, a conffile,
  # stays), the desktop no longer tries to start a program that is gone.
  set(QUORVEL_CENTER_PATH "${bindir}/quorvel-notifications-center")

  # One staging folder per prefix, so that installations for different prefixes from one build
  # tree never read each other's files.
  string(MD5 key "${prefix}")
  set(staging "${QUORVEL_STAGING_DIR}/${key}")
  set(templates "${QUORVEL_SOURCE_DIR}/packaging/linux")
  foreach(pair
      "com.tamberlo.quorvel.NotificationCenter.service|${datadir}/dbus-1/services"
      "quorvel-notifications-presenter.service|${unitdir}"
      "quorvel-notifications-presenter.desktop|${sysconfdir}/xdg/autostart")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 destination)
    configure_file("${templates}/${name}.in" "${staging}/${name}" @ONLY)
    file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${staging}/${name}")
  endforeach()
  # file(INSTALL) lists what it installed in this scope; the install manifest is made from the
  # caller's.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
