# Run by CPack after it has built the .deb (CPACK_POST_BUILD_SCRIPTS): builds
# the package again from its own contents with dpkg-deb, for two things
# CPack's DEB generator cannot be told:
#   - no maintainer scripts. CPack adds postinst and postrm calling ldconfig
#     for any shared library below /usr/lib, but the library's directory is
#     private (the programs reach it by their run path): ldconfig has nothing
#     to do there.
#   - the same archive from the same sources: dpkg-deb orders the members and
#     clamps their times to SOURCE_DATE_EPOCH, which is taken from the last
#     commit's time when not set (and left unset outside a git checkout).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_ORLENT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(git_result EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "finish-deb: dpkg-deb could not unpack ${deb}")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${tree}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "finish-deb: dpkg-deb could not build ${deb}")
  endif()
endforeach()
