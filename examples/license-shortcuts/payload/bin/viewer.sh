#!/bin/sh
echo "the viewer example"
