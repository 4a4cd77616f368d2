# Writes the file IN as a C++ raw string literal to OUT.
file(READ ${IN} text)
file(WRITE ${OUT} "R\"__shell__(${text})__shell__\"\n")
