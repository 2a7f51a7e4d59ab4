Two traits on the progeny of 20 sires, the sire correlation near 1
 y1
 y2
 sire !I 20
sire_twotraits.txt !EXTRA 4 !EM 6
y1 y2 ~ Trait !r Trait.sire
1 2 1
0 0 IDEN
2 0 US 4.0 1.0 3.0
Trait.sire 2
2 0 US 1.0 0.5 1.0 !GPPP
20 0 IDEN
