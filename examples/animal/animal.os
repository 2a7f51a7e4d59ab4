Animal model: a generated pedigree of 280 animals and 240 records
 animal !P
 sex !A
 y
animal_ped.txt !SORT !ALPHA
animal.csv !SKIP 1 !EXT 4
y ~ mu sex !r nrm(animal)
residual units
