# Reference numbers for calibration with two categorical terms whose levels
# share codes (sex coded 1/2, agegrp coded 1/2/3) beside a numeric term,
# computed offline with R's survey and sampling packages (never needed to
# build or run the tests):
#   Rscript make_shared_codes.R     (run in this folder)
suppressMessages({library(survey); library(sampling)})
options(digits = 17)

n <- 24
d <- data.frame(id = seq_len(n))
d$region <- rep(c("N", "S"), each = 12)
d$sex <- rep(c(1L, 2L), times = 12)
d$agegrp <- rep(c(1L, 2L, 3L, 3L, 2L, 1L, 2L, 3L), times = 3)
d$age <- c(23, 41, 67, 72, 38, 19, 45, 58, 81, 34, 27, 52,
           61, 29, 44, 70, 36, 22, 49, 66, 31, 57, 75, 40)
d$w <- c(4.2, 3.8, 5.1, 4.6, 3.3, 4.9, 5.4, 3.7, 4.1, 4.4, 5.0, 3.9,
         4.8, 3.5, 4.3, 5.2, 3.6, 4.7, 4.0, 5.3, 3.4, 4.5, 4.9, 3.8)
write.csv(d, "shared_codes_data.csv", row.names = FALSE, quote = FALSE)

# Global: age total, sex 1/2 counts and agegrp 1/2/3 counts (both sum to 105)
des <- svydesign(ids = ~1, weights = ~w, data = transform(d, sex = factor(sex), agegrp = factor(agegrp)))
cal <- calibrate(des, ~age + sex + agegrp,
                 c(`(Intercept)` = 105, age = 4725, sex2 = 50, agegrp2 = 40, agegrp3 = 35), calfun = "linear")
# The same with sampling::calib on the full indicator set less one (the same column space)
X <- cbind(d$age, d$sex == 1, d$sex == 2, d$agegrp == 2, d$agegrp == 3)
g <- calib(X, d$w, c(4725, 55, 50, 40, 35), method = "linear")
stopifnot(max(abs(weights(cal) - d$w * g)) < 1e-10)

# By region: per region its own age total, sex counts and agegrp counts
tot <- list(N = c(age = 55 * 44, sex1 = 30, sex2 = 25, agegrp2 = 22, agegrp3 = 18),
            S = c(age = 50 * 47, sex1 = 25, sex2 = 25, agegrp2 = 18, agegrp3 = 17))
dom <- numeric(n)
for (r in names(tot)) {
  i <- d$region == r
  gr <- calib(X[i, ], d$w[i], tot[[r]], method = "linear")
  dom[i] <- d$w[i] * gr
}
# survey::calibrate with one block of columns per region agrees
Xd <- cbind(X * (d$region == "N"), X * (d$region == "S"))
colnames(Xd) <- paste0("c", seq_len(ncol(Xd)))
des2 <- svydesign(ids = ~1, weights = ~w, data = cbind(d, Xd))
cd <- calibrate(des2, as.formula(paste("~0 +", paste(colnames(Xd), collapse = " + "))),
                setNames(c(tot$N, tot$S), colnames(Xd)), calfun = "linear")
stopifnot(max(abs(weights(cd) - dom)) < 1e-10)

write.csv(data.frame(id = d$id, global = weights(cal), by_region = dom), "shared_codes_weights.csv",
          row.names = FALSE)
