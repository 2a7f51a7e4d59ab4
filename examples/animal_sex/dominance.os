Additive and dominance animal model on the same pedigree (run with -T)
 animal !P
 sex !A
 yx
 yd
animal_sex_ped.txt !ALPHA !DOM 1
animal_sex.csv !SKIP 1 !EXTRA 5
yd ~ mu sex !r nrm(animal) giv(animal,1)
residual units
