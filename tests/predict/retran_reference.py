# Reference figures of the back-transformation tests: the closed forms of
# each link evaluated in numpy/scipy.  Run: /usr/bin/python3 retran_reference.py
import numpy as np
from scipy.stats import norm

def logit(eta, s):
    mu = 1 / (1 + np.exp(-eta)); return mu, 1 / (1 + np.exp(s - eta)) - mu
def probit(eta, s):
    return norm.cdf(eta), (norm.cdf(eta + s) - norm.cdf(eta - s)) / 2
def cloglog(eta, s):
    e = min(max(eta, -11), 2.5)
    return 1 - np.exp(-np.exp(e)), (np.exp(-np.exp(e - s)) - np.exp(-np.exp(e + s))) / 2
def log(eta, s):
    return np.exp(eta), (np.exp(eta + s) - np.exp(eta - s)) / 2
def sqrt(eta, s):
    return eta**2, ((eta + s)**2 - (eta - s)**2) / 2
def inverse(eta, s):
    return 1 / eta, (1 / (eta + s) - 1 / (eta - s)) / 2
def power(eta, s, p, off):
    q = 1 / p
    return eta**q - off, (abs(eta + s)**q - abs(eta - s)**q) / 2

cases = [("logit", logit, 0.0, 0.5), ("logit", logit, 1.3, 0.4), ("logit", logit, -15.0, 0.2),
         ("probit", probit, 0.7, 0.3), ("probit", probit, -1.2, 0.25),
         ("cloglog", cloglog, -0.4, 0.3), ("cloglog", cloglog, 5.0, 0.3), ("cloglog", cloglog, -20.0, 0.3),
         ("log", log, 2.1, 0.15), ("sqrt", sqrt, 3.2, 0.4), ("inverse", inverse, 0.8, 0.1)]
for name, f, eta, s in cases:
    mu, d = f(eta, s)
    print(f"{name:8s} eta={eta:6.2f} s={s:4.2f} mu={mu:.17g} d={d:.17g}")
mu, d = power(9.0, 1.0, 2.0, 1.0); print(f"power p=2 off=1 eta=9 s=1 mu={mu:.17g} d={d:.17g}")
mu, d = power(2.0, 0.5, 0.5, 0.25); print(f"power p=0.5 off=0.25 eta=2 s=0.5 mu={mu:.17g} d={d:.17g}")
