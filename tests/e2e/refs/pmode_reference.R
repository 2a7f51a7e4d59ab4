# The same functions by car::deltaMethod, from the same estimates and
# ".vvp" matrices as pmode_reference.py.  Run: Rscript pmode_reference.R
library(car)
b <- c(sb = 1764.05, se = 2451.25)
v <- matrix(c(0.205278e+07, -100144., -100144., 500719.), 2)
print(deltaMethod(b, "sb/(sb+se)", vcov. = v))
b <- c(g = 2.86841, e = 5.00353)
v <- matrix(c(1.04905, -0.518607, -0.518607, 0.627351), 2)
print(deltaMethod(b, "g/(g+e)", vcov. = v))
b <- c(a = 1.86595, ab = 0.599443, b = 1.88431)
v <- matrix(c(1.07658, 0.344459, 0.111329, 0.344459, 0.570809, 0.327578, 0.111329, 0.327578, 0.955586), 3)
print(deltaMethod(b, "ab/sqrt(a*b)", vcov. = v))
