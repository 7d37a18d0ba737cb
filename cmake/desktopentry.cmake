# The desktop entry's command for the program at `program`, in `out`: a path holding anything but
# letters, digits and _./:=+,@- is quoted, with a double quote, backquote, dollar sign and backslash
# escaped inside the quotes; the whole is then escaped as every string value of the file is (a
# backslash doubled, a line break as \n) and a percent sign is written twice. Launchers look the
# program up before they expand percent signs, so a path holding one goes through env.
function(velmora_desktop_exec out program)
  set(command "${program}")
  if(NOT command MATCHES "^[A-Za-z0-9_./:=+,@-]+$")
    string(REPLACE "\\" "\\\\" command "${command}")
    string(REPLACE "\"" "\\\"" command "${command}")
    string(REPLACE "`" "\\`" command "${command}")
    string(REPLACE "$" "\\$" command "${command}")
    set(command "\"${command}\"")
  endif()
  string(REPLACE "\\" "\\\\" command "${command}")
  string(REPLACE "\n" "\\n" command "${command}")
  string(REPLACE "\t" "\\t" command "${command}")
  string(REPLACE "%" "%%" command "${command}")
  if(program MATCHES "%")
    set(command "env ${command}")
  endif()
  set(${out} "${command}" PARENT_SCOPE)
endfunction()

# Run by `cmake --install` (VELMORA_DESKTOP_TEMPLATE and VELMORA_DESKTOP_OUT set): the entry names
# the program under the prefix the install is made for, `--prefix` included.
if(DEFINED VELMORA_DESKTOP_TEMPLATE)
  velmora_desktop_exec(VELMORA_EXEC "${CMAKE_INSTALL_PREFIX}/bin/velmora")
  configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${VELMORA_DESKTOP_OUT}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${VELMORA_DESKTOP_OUT}")
endif()
