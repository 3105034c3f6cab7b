# Turns a program's --help text into a manual page.
#   cmake -DPROGRAM=<exe> -DNAME=<name> -DSUMMARY=<text> -DOUTPUT=<file> -P ManPage.cmake
# A text laid out like a manual page (NAME, SYNOPSIS ... headings in capitals
# at the start of a line) keeps its sections; any other text becomes the
# SYNOPSIS of a page with the given summary. The text itself is shown as it
# stands (no filling), so the page reads like the --help output.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${result})")
endif()
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
string(TOUPPER "${NAME}" title)
set(page ".TH ${title} 1 \"\" \"ZARN HTTP-gate\"\n")
if(help MATCHES "^\nNAME\n")
  string(REGEX REPLACE "\n([A-Z][A-Z ]+)\n" "\n.fi\n.SH \\1\n.nf\n" body "${help}")
  string(REGEX REPLACE "^\n\\.fi\n" "" body "${body}")
  string(APPEND page "${body}\n.fi\n")
else()
  string(APPEND page ".SH NAME\n${NAME} \\- ${SUMMARY}\n.SH SYNOPSIS\n.nf${help}\n.fi\n")
endif()
file(WRITE ${OUTPUT} "${page}")
