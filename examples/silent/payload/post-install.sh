#!/bin/sh
echo installed > installed.txt
