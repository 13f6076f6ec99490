# Makes the Windows zip; run by the zip target of cmake/WindowsZip.cmake,
# which gives PROGRAM, STRIP, PAGE, LICENSE, EXAMPLE (the example
# configuration), NOTES (the directory of THIRD-PARTY.txt, README.txt and
# FILE_ID.DIZ), RELEASE_DATE and ZIP.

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
# The .txt name is what makes Notepad open the licence.
write_crlf(${LICENSE} ${stage}/LICENSE.txt)
write_crlf(${NOTES}/THIRD-PARTY.txt ${stage}/THIRD-PARTY.txt)
write_crlf(${NOTES}/README.txt ${stage}/README.txt)
write_crlf(${NOTES}/FILE_ID.DIZ ${stage}/FILE_ID.DIZ)
file(MAKE_DIRECTORY ${stage}/examples)
write_crlf(${EXAMPLE} ${stage}/examples/squish.cfg)
# The page with the register "windows" set takes its Windows examples.  In
# ASCII, as every Windows code page shows it, and with the system named
# Windows at its foot; mandoc marks bold and underlined text by
# overstriking, which col takes out.
file(READ ${PAGE} page)
file(WRITE ${stage}/echoxlat.1 ".nr windows 1\n${page}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C mandoc -T ascii -I os=Windows ${stage}/echoxlat.1
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C col -b -x
    OUTPUT_FILE ${stage}/echoxlat.lf COMMAND_ERROR_IS_FATAL ANY)
write_crlf(${stage}/echoxlat.lf ${stage}/echoxlat.txt)
file(REMOVE ${stage}/echoxlat.1 ${stage}/echoxlat.lf)

# Fixed modes and dates, in UTC (a zip keeps local time); -X leaves out
# the owner and the extra time fields, -D the directory entry.
set(texts LICENSE.txt THIRD-PARTY.txt echoxlat.txt README.txt FILE_ID.DIZ examples/squish.cfg)
set(files echoxlat.exe ${texts})
execute_process(COMMAND chmod 644 ${texts} WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND chmod 755 echoxlat.exe WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC touch -d @${epoch} ${files}
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -D -9 ${ZIP} ${files}
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
