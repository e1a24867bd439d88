* Writes pspp_labels.sav and pspp_labels.zsav with GNU PSPP (Debian package pspp).
* Run from this folder: pspp spss_fixture.sps

SET LOCALE='UTF-8'.
DATA LIST LIST /id (F4.0) sex (F1.0) score (F8.2) answer (A8) town (A12).
BEGIN DATA
1 1 12.5 yes Köln
2 2 99 no Malmö
3 9 -3 maybe "Århus"
4 1 . dk Zürich
5 2 150.25 no Lyon
END DATA.

VARIABLE LABELS id 'Respondent id'
  /sex 'Sex of respondent'
  /score 'Test score (Ø)'
  /answer 'Answer given'.
VALUE LABELS sex 1 'Male' 2 'Female' 9 'No answer'
  /score 99 'Not taken' 1.5 'One and a half'
  /answer 'yes' 'Yes' 'no' 'Nö'.
MISSING VALUES sex (9) /score (-9 THRU -1, 99) /answer ('dk', 'maybe').
VARIABLE LEVEL sex (NOMINAL) /score (SCALE).
FILE LABEL 'Fixture written by PSPP'.

SAVE OUTFILE='pspp_labels.sav'.
SAVE OUTFILE='pspp_labels.zsav' /ZCOMPRESSED.
