# The Windows zip: `cmake --build BUILD --target zip` makes
# echoxlat-VERSION-win64.zip (or -win32) in the build tree, holding
#   echoxlat.exe         stripped
#   LICENSE.txt
#   THIRD-PARTY.txt      the notices of the runtime linked into the program
#   echoxlat.txt         the manual page as plain ASCII text, with its
#                        Windows examples
#   README.txt
#   FILE_ID.DIZ          the description that BBS file areas show
#   examples/squish.cfg  the example configuration
# with CR LF line ends in the text files.  Every entry is dated
# SOURCE_DATE_EPOCH, or the release date when that is not set, and the zip
# records no owner and no time zone, so that two builds give the same
# bytes.  It needs mandoc, col and zip.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_kind 64-bit)
    set(zip_name echoxlat-${PROJECT_VERSION}-win64.zip)
else()
    set(windows_kind 32-bit)
    set(zip_name echoxlat-${PROJECT_VERSION}-win32.zip)
endif()

set(zip_dir ${CMAKE_CURRENT_BINARY_DIR}/zip)
# The compiler's version in its own words: Debian's MinGW-w64 GCC says
# "12-posix", of which CMake makes 12.0.0, a version GCC never had.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE gcc_version
    COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[^\n]+" gcc_version "${gcc_version}")
if(NOT gcc_version)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} --version gave no version")
endif()
echoxlat_read_gcc_exception(gcc_exception)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-third-party.txt.in ${zip_dir}/THIRD-PARTY.txt @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-readme.txt.in ${zip_dir}/README.txt @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-file_id.diz.in ${zip_dir}/FILE_ID.DIZ @ONLY)

add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${zip_name}
    COMMAND ${CMAKE_COMMAND}
        -DPROGRAM=$<TARGET_FILE:echoxlat>
        -DSTRIP=${CMAKE_STRIP}
        -DPAGE=${CMAKE_CURRENT_BINARY_DIR}/echoxlat.1
        -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
        -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/squish.cfg
        -DNOTES=${zip_dir}
        -DRELEASE_DATE=${ECHOXLAT_RELEASE_DATE}
        -DZIP=${CMAKE_CURRENT_BINARY_DIR}/${zip_name}
        -P ${PROJECT_SOURCE_DIR}/cmake/make-zip.cmake
    DEPENDS echoxlat ${CMAKE_CURRENT_BINARY_DIR}/echoxlat.1 ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_SOURCE_DIR}/examples/squish.cfg ${zip_dir}/THIRD-PARTY.txt ${zip_dir}/README.txt
        ${zip_dir}/FILE_ID.DIZ ${PROJECT_SOURCE_DIR}/cmake/make-zip.cmake
    VERBATIM)
add_custom_target(zip DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${zip_name})
