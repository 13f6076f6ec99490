# Makes the Windows zip; run by the zip target of cmake/WindowsZip.cmake,
# which gives PROGRAM, STRIP, PAGE, LICENSE, NOTES (the directory of
# THIRD-PARTY.txt and README.txt), RELEASE_DATE and ZIP.

# Windows tools expect CR LF; the sources have LF alone.
function(write_crlf source target)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${target} "${text}")
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND date -u -d "${RELEASE_DATE} 12:00:00" +%s
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

get_filename_component(stage ${ZIP} NAME_WLE)
get_filename_component(stage_parent ${ZIP} DIRECTORY)
set(stage ${stage_parent}/${stage}.d)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

execute_process(COMMAND ${STRIP} -o ${stage}/echoxlat.exe ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)
write_crlf(${LICENSE} ${stage}/LICENSE)
write_crlf(${NOTES}/THIRD-PARTY.txt ${stage}/THIRD-PARTY.txt)
write_crlf(${NOTES}/README.txt ${stage}/README.txt)
# mandoc marks bold and underlined text by overstriking, which col takes
# out; both read UTF-8 only in a UTF-8 locale.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 mandoc -T utf8 ${PAGE}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 col -b -x
    OUTPUT_FILE ${stage}/echoxlat.lf COMMAND_ERROR_IS_FATAL ANY)
write_crlf(${stage}/echoxlat.lf ${stage}/echoxlat.txt)
file(REMOVE ${stage}/echoxlat.lf)

# Fixed modes and dates, in UTC (a zip keeps local time); -X leaves out
# the owner and the extra time fields, -D the directory entry.
set(files echoxlat.exe LICENSE THIRD-PARTY.txt echoxlat.txt README.txt)
execute_process(COMMAND chmod 644 LICENSE THIRD-PARTY.txt echoxlat.txt README.txt
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND chmod 755 echoxlat.exe WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC touch -d @${epoch} ${files}
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -D -9 ${ZIP} ${files}
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
