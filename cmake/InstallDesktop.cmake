# What the desktop needs to find and show Morva once installed: the desktop entry (made at
# install time, so its Exec names the installed program wherever the prefix is), the icon in
# the hicolor theme and the AppStream metainfo.
set(TAVLIN_LINUX_DIR "${CMAKE_SOURCE_DIR}/manifest/linux")
set(TAVLIN_APP_ID "com.prask.tavlin")

configure_file("${TAVLIN_LINUX_DIR}/${TAVLIN_APP_ID}.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/linux/${TAVLIN_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/linux/${TAVLIN_APP_ID}.metainfo.xml" DESTINATION share/metainfo)

install(FILES "${TAVLIN_LINUX_DIR}/icons/${TAVLIN_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES "${TAVLIN_LINUX_DIR}/icons/${TAVLIN_APP_ID}-${size}.png"
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${TAVLIN_APP_ID}.png)
endforeach()

install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(DEFINED ENV{DESTDIR})
    set(root \"\$ENV{DESTDIR}\")
  else()
    set(root \"\")
  endif()
  file(MAKE_DIRECTORY \"\${root}\${prefix}/share/applications\")
  execute_process(COMMAND sh \"${TAVLIN_LINUX_DIR}/desktop-entry.sh\"
      \"${TAVLIN_LINUX_DIR}/${TAVLIN_APP_ID}.desktop.in\" \"\${prefix}/bin/morva\"
      \"\${root}\${prefix}/share/applications/${TAVLIN_APP_ID}.desktop\"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"writing the desktop entry failed\")
  endif()
  message(STATUS \"Installing: \${root}\${prefix}/share/applications/${TAVLIN_APP_ID}.desktop\")
  # Installed for use (not staged for a package, whose own hooks do this): the desktop's cache
  # of which entry opens which scheme, so tavlin: links reach the installed program at once.
  if(root STREQUAL \"\")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND \"\${update_desktop_database}\" \"\${prefix}/share/applications\")
    endif()
  endif()
")
