"""An independent NumPy version of the VBx iteration (Bayesian HMM clustering of x-vectors without
speaker transitions), with this system's smoothing, guards and stopping rule. Reads JSON from
standard input: X (T x D), phi (D), gamma (T x S initial responsibilities), maxIterations,
epsilon, Fa, Fb, smoothing. Writes {"gamma": [...], "pi": [...], "elbos": [...]}."""
import json
import sys

import numpy as np


def vbx(X, phi, gamma, max_iterations, epsilon, Fa, Fb, smoothing):
    T, D = X.shape
    S = gamma.shape[1]
    if smoothing >= 0:
        scaled = gamma * smoothing
        scaled = np.exp(scaled - scaled.max(axis=1, keepdims=True))
        gamma = scaled / scaled.sum(axis=1, keepdims=True)
    gamma = gamma / gamma.sum(axis=1, keepdims=True)
    pi = np.full(S, 1.0 / S)
    phi = np.where(phi <= 1e-12, 1e-12, phi)
    rho = X * np.sqrt(phi)
    G = -0.5 * (D * np.log(2 * np.pi) + (X ** 2).sum(axis=1))
    elbos = []
    previous = None
    for _ in range(max_iterations):
        Nk = gamma.sum(axis=0)
        invL = 1.0 / (1.0 + (Fa / Fb) * np.outer(Nk, phi))
        alpha = (Fa / Fb) * invL * (gamma.T @ rho)
        Q = ((invL + alpha ** 2) * phi).sum(axis=1)
        logp = Fa * (rho @ alpha.T - 0.5 * Q[None, :] + G[:, None])
        r = logp + np.log(np.maximum(pi, 1e-8))[None, :]
        m = r.max(axis=1, keepdims=True)
        e = np.exp(r - m)
        U = e.sum(axis=1, keepdims=True)
        gamma = e / U
        log_evidence = (m[:, 0] + np.log(U[:, 0])).sum()
        pi = gamma.sum(axis=0) / gamma.sum()
        elbo = log_evidence + (Fb / 2) * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + D * S)
        elbos.append(float(elbo))
        if previous is not None and abs(elbo - previous) < epsilon:
            break
        previous = elbo
    return gamma, pi, elbos


data = json.load(sys.stdin)
gamma, pi, elbos = vbx(np.array(data["X"], dtype=float), np.array(data["phi"], dtype=float),
                       np.array(data["gamma"], dtype=float), int(data["maxIterations"]), float(data["epsilon"]),
                       float(data["Fa"]), float(data["Fb"]), float(data["smoothing"]))
json.dump({"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}, sys.stdout)
