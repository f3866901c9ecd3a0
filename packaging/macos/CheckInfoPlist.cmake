# Checks the application bundle's Info.plist: a property list that converts to the binary format
# and back (which refuses malformed XML and a key without its value), with no value left empty
# (a variable the template names that CMake did not set), an icon file that exists and, where the
# bundle is built, the name of the program in it. On macOS plutil checks it; elsewhere plistutil
# (scripts/bootstrap).
#   cmake -DPLIST=Info.plist -DICON=Kestrix.icns -DWORK=dir [-DEXECUTABLE=Kestrix] -P CheckInfoPlist.cmake
foreach(input PLIST ICON WORK)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "CheckInfoPlist.cmake: -D${input}=… is missing")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
find_program(PLUTIL plutil)
find_program(PLISTUTIL plistutil)
if(PLUTIL)
  execute_process(COMMAND ${PLUTIL} -lint ${PLIST} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PLIST} is not a valid property list: ${out}")
  endif()
  execute_process(COMMAND ${PLUTIL} -convert xml1 -o ${WORK}/Info.xml ${PLIST} RESULT_VARIABLE status)
elseif(PLISTUTIL)
  # plistutil exits 0 even when it fails: success is the file it writes.
  file(REMOVE ${WORK}/Info.bin ${WORK}/Info.xml)
  execute_process(COMMAND ${PLISTUTIL} -i ${PLIST} -f bin -o ${WORK}/Info.bin OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(EXISTS ${WORK}/Info.bin)
    file(READ ${WORK}/Info.bin magic LIMIT 8 HEX)
  endif()
  if(NOT magic STREQUAL "62706c6973743030")  # "bplist00"
    message(FATAL_ERROR "${PLIST} is not a valid property list: ${out}")
  endif()
  execute_process(COMMAND ${PLISTUTIL} -i ${WORK}/Info.bin -f xml -o ${WORK}/Info.xml)
else()
  message(FATAL_ERROR "neither plutil nor plistutil is installed: run scripts/bootstrap (package libplist-utils)")
endif()
if(NOT EXISTS ${WORK}/Info.xml)
  message(FATAL_ERROR "${PLIST} could not be converted back to XML")
endif()

# The round trip writes each value on a line of its own, as <key>…</key> then its value.
file(READ ${WORK}/Info.xml xml)
if(xml MATCHES "<string></string>|<string/>")
  message(FATAL_ERROR "${PLIST} has an empty value:\n${xml}")
endif()
foreach(required CFBundleExecutable CFBundleIconFile CFBundleIdentifier CFBundleShortVersionString
        LSMinimumSystemVersion NSHighResolutionCapable)
  if(NOT xml MATCHES "<key>${required}</key>")
    message(FATAL_ERROR "${PLIST} has no ${required}")
  endif()
endforeach()
if(DEFINED EXECUTABLE AND NOT xml MATCHES "<key>CFBundleExecutable</key>[ \t\r\n]*<string>${EXECUTABLE}</string>")
  message(FATAL_ERROR "${PLIST} does not name the program ${EXECUTABLE}")
endif()
get_filename_component(icon_name ${ICON} NAME)
if(NOT xml MATCHES "<key>CFBundleIconFile</key>[ \t\r\n]*<string>${icon_name}</string>")
  message(FATAL_ERROR "${PLIST} does not name the icon file ${icon_name}")
endif()
if(NOT EXISTS ${ICON})
  message(FATAL_ERROR "the icon file ${ICON} was not made")
endif()
if(NOT xml MATCHES "<key>NSHighResolutionCapable</key>[ \t\r\n]*<true/>")
  message(FATAL_ERROR "${PLIST} does not declare NSHighResolutionCapable true")
endif()
