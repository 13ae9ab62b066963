// The eight scenes, called once each in this order, and the precalculation
// of the dot clouds and of the first scene's background at start-up.
#pragma once

namespace show {

void PrecalculateClouds();

void Scene1();  // opening words, until order 5
void Scene2();  // title over warped light blobs, until order 9
void Scene3();  // circling light spots, until order 21
void Scene4();  // greetings, until order 26
void Scene5();  // credits, until order 30
void Scene6();  // the final words, until order 33
void Scene7();  // morphing dot cloud, until order 42
void Scene8();  // spinning word clouds, until order 48 row 16

}  // namespace show
