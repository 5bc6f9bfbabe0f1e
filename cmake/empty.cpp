// An empty translation unit for libraries made only of static archives.
