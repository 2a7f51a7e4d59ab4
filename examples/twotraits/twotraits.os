Two traits on 40 records in 10 groups, some trait values missing
 y1
 y2
 group !I 10
twotraits.txt !SM 1 !EXTRA 4
y1 y2 ~ Trait !r Trait.group
1 2 1
0 0 IDEN
2 0 US 1.0 0.5 1.0
Trait.group 2
2 0 US 1.0 0.5 1.0
10 0 IDEN
