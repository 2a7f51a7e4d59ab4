Pedigree: breeding values of 20 animals, 15 with a weight record
 animal !P
 sex !A
 weight
pedigree.txt !ALPHA
pedigree_data.csv !SKIP 1
weight ~ mu sex !r nrm(animal) 0.5 !GF
residual units
