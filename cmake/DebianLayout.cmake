# Run by CPack on the staged files before it builds the package: Debian wants
# manual pages and the changelog compressed, the licence in the documents as
# "copyright", no compiler's note in the binary, and lintian's overrides where
# lintian looks.
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
execute_process(COMMAND gzip -9nf ${staged}/${CPACK_MIRROX_MAN_PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress the manual page ${CPACK_MIRROX_MAN_PAGE}: ${status}")
endif()
file(RENAME ${staged}/${CPACK_MIRROX_DOC_DIR}/LICENSE ${staged}/${CPACK_MIRROX_DOC_DIR}/copyright)
configure_file(${CPACK_MIRROX_CHANGELOG} ${staged}/${CPACK_MIRROX_DOC_DIR}/changelog COPYONLY)
execute_process(COMMAND gzip -9nf ${staged}/${CPACK_MIRROX_DOC_DIR}/changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress the changelog: ${status}")
endif()
execute_process(COMMAND ${CPACK_MIRROX_OBJCOPY} --remove-section=.comment
  ${staged}/${CPACK_MIRROX_BINARY} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot take the .comment section out of the binary: ${status}")
endif()
configure_file(${CPACK_MIRROX_OVERRIDES}
  ${staged}/${CPACK_MIRROX_DATA_DIR}/lintian/overrides/mirrox COPYONLY)
