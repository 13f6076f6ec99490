# The release date in the forms that the documents want, from the one
# value ECHOXLAT_RELEASE_DATE (YYYY-MM-DD):
#   ECHOXLAT_RELEASE_DD       "December 22, 2026", for the manual page's .Dd
#   ECHOXLAT_RELEASE_RFC5322  "Tue, 22 Dec 2026 12:00:00 +0000", for the
#                             Debian changelog (noon, so that the day is the
#                             same in every time zone)
if(NOT ECHOXLAT_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "ECHOXLAT_RELEASE_DATE is not YYYY-MM-DD: ${ECHOXLAT_RELEASE_DATE}")
endif()
set(year ${CMAKE_MATCH_1})
math(EXPR month "1${CMAKE_MATCH_2} - 100")
math(EXPR day "1${CMAKE_MATCH_3} - 100")
if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "ECHOXLAT_RELEASE_DATE is no date: ${ECHOXLAT_RELEASE_DATE}")
endif()

set(month_names January February March April May June July August September October November
    December)
math(EXPR index "${month} - 1")
list(GET month_names ${index} month_name)
string(SUBSTRING ${month_name} 0 3 month_abbrev)

# The day of the week by Sakamoto's method: 0 is Sunday.
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET month_offsets ${index} offset)
set(y ${year})
if(month LESS 3)
    math(EXPR y "${y} - 1")
endif()
math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
set(day_names Sun Mon Tue Wed Thu Fri Sat)
list(GET day_names ${weekday} day_name)

set(ECHOXLAT_RELEASE_DD "${month_name} ${day}, ${year}")
if(day LESS 10)
    set(day "0${day}")
endif()
set(ECHOXLAT_RELEASE_RFC5322 "${day_name}, ${day} ${month_abbrev} ${year} 12:00:00 +0000")
unset(y)
