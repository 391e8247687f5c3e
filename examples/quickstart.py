"""Decode one synthetic frame with torvane and print what comes back."""
import numpy as np

import torvane

rng = np.random.default_rng(7)

# A detector volume shaped like a trained network's output: the "no keypoint"
# channel (64) dominates every cell, and every third cell has one strong pixel.
semi = rng.normal(0.0, 1.0, size=(65, 60, 80)).astype(np.float32)
semi[64] += 8.0
cells = np.arange(60 * 80)[::3]
channels = rng.integers(0, 64, size=cells.size)
semi[channels, cells // 80, cells % 80] += 12.0

coarse_desc = rng.normal(0.0, 1.0, size=(256, 60, 80)).astype(np.float32)

keypoints, descriptors, scores = torvane.extract(semi, coarse_desc)
print("keypoints:", keypoints.shape, "descriptors:", descriptors.shape, "scores:", scores.shape)
print("strongest three (x, y):", keypoints[:3].tolist())
print("their scores:", scores[:3].tolist())
print("descriptor norms:", np.linalg.norm(descriptors[:3], axis=1).tolist())

positions = np.array([[[100.7, 50.2], [320.0, 240.0], [12.9, 20.7]]], dtype=np.float32)
at_positions = torvane.extract_descriptor(positions, coarse_desc)
print("descriptors at given positions:", at_positions.shape)
print("first values of the first one:", at_positions[0, :3].tolist())
