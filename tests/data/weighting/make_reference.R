# Reference numbers for the weighting tests, computed offline with R's survey
# package (never needed to build or run the tests):
#   Rscript make_reference.R     (run in this folder)
suppressMessages(library(survey))
options(digits = 17)
set.seed(20261216)

# 8 strata x 2 PSUs x 4 records
n_strata <- 8; per_psu <- 4
d <- expand.grid(rec = 1:per_psu, psu_in = 1:2, stratum = 1:n_strata)
d$psu <- (d$stratum - 1) * 2 + d$psu_in
d$id <- seq_len(nrow(d))
d$w <- round(runif(nrow(d), 5, 25), 3)
d$region <- c("N", "S", "W")[1 + (d$id * 7) %% 3]
d$sex <- c("F", "M")[1 + (d$id * 5 + d$stratum) %% 2]
d$age <- round(20 + 50 * runif(nrow(d)), 1)
d$y <- round(10 + 0.3 * d$age + rnorm(nrow(d), 0, 4), 3)
d <- d[, c("id", "stratum", "psu", "w", "region", "sex", "age", "y")]
write.csv(d, "data.csv", row.names = FALSE, quote = FALSE)

des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d)
out <- list()

# Post-stratification to region totals
pop_region <- data.frame(region = c("N", "S", "W"), Freq = c(400, 350, 250))
ps <- postStratify(des, ~region, pop_region)
# Raking to sex and region totals (iterative proportional fitting)
pop_sex <- data.frame(sex = c("F", "M"), Freq = c(520, 480))
rk <- rake(des, list(~sex, ~region), list(pop_sex, pop_region), control = list(maxit = 200, epsilon = 1e-12))
# The same by calibrate(calfun = "raking")
cr <- calibrate(des, ~sex + region, c(`(Intercept)` = 1000, sexM = 480, regionS = 350, regionW = 250),
                calfun = "raking", maxit = 200, epsilon = 1e-14)
# Linear calibration: age total and sex counts
T_age <- 45000
cl <- calibrate(des, ~age + sex, c(`(Intercept)` = 1000, age = T_age, sexM = 480), calfun = "linear")
# Linear calibration by domain (region): per region a count and an age total
mm <- model.matrix(~0 + region + region:age, d)
pop_dom <- c(400, 350, 250, 400 * 44, 350 * 46, 250 * 43)
names(pop_dom) <- colnames(mm)
cd <- calibrate(des, ~0 + region + region:age, pop_dom, calfun = "linear")

wts <- data.frame(id = d$id, ps = weights(ps), rake = weights(rk), cal_raking = weights(cr),
                  linear = weights(cl), linear_g = weights(cl) / d$w, linear_dom = weights(cd),
                  linear_dom_g = weights(cd) / d$w)
write.csv(wts, "weights.csv", row.names = FALSE)

# Jackknife (JKn) replicate weights and standard errors
jk <- as.svrepdesign(des, type = "JKn")
rw <- weights(jk, "analysis")
colnames(rw) <- paste0("r", seq_len(ncol(rw)))
write.csv(data.frame(id = d$id, rw), "jk_repweights.csv", row.names = FALSE)
brr <- as.svrepdesign(des, type = "BRR")

se <- data.frame(
  name = c("taylor_total_y", "jk_total_y", "brr_total_y", "taylor_mean_y", "jk_mean_y", "total_y",
           "jk_scale", "n_jk_reps"),
  value = c(SE(svytotal(~y, des)), SE(svytotal(~y, jk)), SE(svytotal(~y, brr)), SE(svymean(~y, des)),
            SE(svymean(~y, jk)), coef(svytotal(~y, des)), jk$scale, ncol(rw)))
write.csv(se, "se.csv", row.names = FALSE)

# Hadamard matrices of survey (orders it returns): orthogonality and balance
h <- do.call(rbind, lapply(c(3, 7, 11, 19, 23, 27), function(n) {
  H <- hadamard(n)
  H <- ifelse(H == 0, -1, H)  # survey stores the signs as 0/1
  k <- nrow(H)
  data.frame(n = n, order = k, orthogonal = max(abs(crossprod(H) - k * diag(k))) == 0)
}))
write.csv(h, "hadamard.csv", row.names = FALSE)
