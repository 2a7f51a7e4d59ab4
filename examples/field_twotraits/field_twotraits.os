Two traits on a 6 x 8 field: AR1 x AR1 x US residual, the data one row per trait observation
 row !I 6
 col !I 8
 trt !A
 y1
 y2
field_twotraits.txt !ASUV !EXTRA 4 !MAXIT 30
y1 y2 ~ Trait Trait.trt !f mv
1 3 0
6 0 AR1 0.3 !S2==1
8 0 AR1 0.3
2 0 US 1.0 0.3 1.0
