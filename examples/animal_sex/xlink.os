Sex-linked animal model: a generated pedigree with the sex as fourth field
 animal !P
 sex !A
 yx
 yd
animal_sex_ped.txt !ALPHA !XLINK !DIAG
animal_sex.csv !SKIP 1 !EXTRA 5
yx ~ mu sex !r giv(animal,1)
residual units
