# Manual pages made at build time by help2man from each tool's --help and --version (every tool
# answers both through tools/common/cli); --no-discard-stderr keeps a help text that a tool
# writes to standard error. The pages are
# compressed as Debian wants them and installed with the tools.
find_program(ZELVO_HELP2MAN help2man)
find_program(ZELVO_GZIP gzip)
if(NOT ZELVO_HELP2MAN OR NOT ZELVO_GZIP)
  message(STATUS "help2man or gzip not found: the tools' manual pages are not made")
endif()
set(ZELVO_MAN_DIR ${CMAKE_BINARY_DIR}/man)

# zelvo_man_page(TOOL SECTION "NAME line")
function(zelvo_man_page tool section description)
  if(NOT ZELVO_HELP2MAN OR NOT ZELVO_GZIP)
    return()
  endif()
  set(page ${ZELVO_MAN_DIR}/${tool}.${section})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_MAN_DIR}
    # The Qt tools print their help without a display; a sanitized build reports no leaks here.
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${ZELVO_HELP2MAN} --no-discard-stderr --no-info --section=${section}
            --name=${description}
            --output=${page} $<TARGET_FILE:${tool}>
    COMMAND ${ZELVO_GZIP} -9nf ${page}
    DEPENDS ${tool}
    COMMENT "Writing the manual page ${tool}(${section})"
    VERBATIM)
  add_custom_target(${tool}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT Tools)
endfunction()
