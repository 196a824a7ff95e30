# Run by CPack on the staged files before it builds the package: Debian wants
# manual pages compressed and the licence in the documents as "copyright".
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
execute_process(COMMAND gzip -9nf ${staged}/${CPACK_MIRROX_MAN_PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress the manual page ${CPACK_MIRROX_MAN_PAGE}: ${status}")
endif()
file(RENAME ${staged}/${CPACK_MIRROX_DOC_DIR}/LICENSE ${staged}/${CPACK_MIRROX_DOC_DIR}/copyright)
