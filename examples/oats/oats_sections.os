Oats split plot with a residual variance for each nitrogen rate
 yield
 block !A
 variety !A
 nitrogen !A
oats.csv !SKIP 1 !DDF
yield ~ mu variety nitrogen variety.nitrogen !r block block.variety
residual at(nitrogen,1).units + at(nitrogen,2).units + at(nitrogen,3).units + at(nitrogen,4).units
